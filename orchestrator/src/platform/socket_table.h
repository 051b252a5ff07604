// The system's socket table (TCP and UDP, IPv4 and IPv6) with the processes holding each socket,
// and check_port_ownership, which names the process holding a local port. SocketTable is an
// interface of one query (a port's sockets, where to look for their holders), a reading of every
// listener at once and the owner of a connection, so that callers and tests can substitute their
// own table; LinuxSocketTable asks the kernel for the sockets of one port (NETLINK_SOCK_DIAG, or
// /proc/net/{tcp,tcp6,udp,udp6} where that is refused) and maps socket inodes to PIDs through
// /proc/PID/fd. A table remembers nothing between calls: the memory of which descriptor held a
// listener is HeldListeners (held_listeners.h), a wrapper over a table.
#pragma once

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace corvane::platform {

enum class SocketProtocol { Tcp, Udp };
struct ListedSocket;
class HeldListeners;

struct SocketEntry {
  SocketProtocol protocol = SocketProtocol::Tcp;
  bool ipv6 = false;
  std::uint16_t local_port = 0;
  int state = 0;            // the kernel's state number (TCP: 0x0A is LISTEN, 0x01 ESTABLISHED)
  std::uint64_t inode = 0;  // 0 for sockets no process holds (TIME_WAIT and the like)
  std::vector<pid_t> pids;  // the processes holding the socket, in /proc order; may be empty
  uid_t uid = 0;            // the user owning the socket, as the kernel lists it
};

// Which sockets of one port a socket table lists, and where it looks for their holders.
struct SocketQuery {
  std::uint16_t port = 0;
  // Only the listening TCP sockets (the kernel is spared the walk of every connection).
  bool tcp_listeners_only = false;
  // The processes among which each socket's holders are looked for, in /proc order: only these
  // processes' descriptors are read, and none when the span is empty. nullopt: every process.
  std::optional<std::span<const pid_t>> holders_among;
};

// The listening TCP sockets of the system as one reading found them, whatever their address: for
// a run of questions asked within one moment (the verifications of a pass). A value: copies are
// independent, and nothing in it changes.
class TcpListenerReading {
 public:
  TcpListenerReading() = default;
  // `listeners`: (port, inode) of each listener, in any order.
  explicit TcpListenerReading(std::vector<std::pair<std::uint16_t, std::uint64_t>> listeners);
  // Whether the socket `inode` listened on `port` when the reading was taken.
  bool listened(std::uint16_t port, std::uint64_t inode) const;

 private:
  std::vector<std::pair<std::uint16_t, std::uint64_t>> listeners_;  // sorted
};

// Every call is thread-safe and changes nothing in the table.
class SocketTable {
 public:
  virtual ~SocketTable() = default;
  // The sockets that hold `query.port`, whatever their local address: a listening TCP socket, or
  // a UDP socket bound to it (TCP connections and sockets in TIME_WAIT or another closing state
  // hold no port: they keep no new listener off it). In the system's order, each with its holders
  // as the query asks. The error is the reader's own text.
  virtual std::expected<std::vector<SocketEntry>, std::string> sockets(const SocketQuery& query) const = 0;
  // Every listening TCP socket of the system in one reading, for many questions in a row; nullopt
  // where this table cannot read them at once (this default) or the reading failed, which leaves
  // each question to its own query.
  virtual std::optional<TcpListenerReading> read_tcp_listeners() const;
  // The user owning the TCP connection socket of this machine whose local end is `local` and
  // whose remote end is `remote` (for a connection accepted here: the client's socket, with the
  // ends the other way round). IPv4-mapped IPv6 addresses count as the IPv4 ones. nullopt when no
  // such socket exists or none that a process holds (one in TIME_WAIT, say). This default fails
  // with "This socket table does not list connections".
  virtual std::expected<std::optional<uid_t>, std::string> tcp_connection_owner(
      const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote) const;
};

class LinuxSocketTable : public SocketTable {
 public:
  // proc_root is the mount point of procfs; tests may point it at a prepared directory. With
  // any other root than "/proc" the socket table is read from proc_root's net files only.
  explicit LinuxSocketTable(std::filesystem::path proc_root = "/proc");

  // Lists TCP over IPv4, TCP over IPv6, UDP over IPv4, UDP over IPv6 in that order, each in the
  // kernel's order, TCP in the listening state only. Each protocol comes from netlink dumps that
  // the kernel filters to the port (to its listeners for tcp_listeners_only) or, where the kernel
  // refuses them (no diag module, a sandbox), from its /proc/net files; a missing tcp6 or udp6
  // file (IPv6 disabled) counts as empty. Holders are looked for only when some socket has an
  // inode. Among every process: first among the processes running as the user of one of the
  // sockets (the owner of /proc/PID), then among all others only for the sockets none of those
  // holds, so a socket shared with a process of another user names that process only when no
  // process of the socket's own user holds it. Processes whose descriptors cannot be read (other
  // users' processes unless running as root, processes that end meanwhile) hold nothing.
  std::expected<std::vector<SocketEntry>, std::string> sockets(const SocketQuery& query) const override;
  // One dump of the kernel's listening TCP sockets (netlink only: nullopt where it is refused).
  std::optional<TcpListenerReading> read_tcp_listeners() const override;
  // A lookup in the kernel's tables, or where netlink is refused a search of /proc/net/tcp{,6}.
  std::expected<std::optional<uid_t>, std::string> tcp_connection_owner(
      const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote) const override;

 private:
  // The sockets on the query's port, holders not yet looked for.
  std::expected<std::vector<ListedSocket>, std::string> list_sockets(const SocketQuery& query) const;

  std::filesystem::path proc_root_;
};

// Whether `pid` holds a listening TCP socket on `port` (one query, reading only pid's
// descriptors); false also when that cannot be read.
bool holds_tcp_listener(const SocketTable& table, std::uint16_t port, pid_t pid);

// The PID of the process holding a socket on `port`: the first PID of the first socket, in the
// table's order, that has any holder; nullopt when none. Fails with CorvaneError::Process
// "Failed to get sockets: {error}" when the table cannot be read.
Result<std::optional<std::uint32_t>> check_port_ownership(const SocketTable& table, std::uint16_t port);

// The first of `candidates`, in their order, that holds a socket on `port`; nullopt when none of
// them does (whoever else may hold it). The listeners are asked first: when the first candidate
// listens on the port it is the answer, and the whole table is read only otherwise. Fails as
// check_port_ownership does.
Result<std::optional<std::uint32_t>> port_held_by(const SocketTable& table, std::uint16_t port,
                                                  std::span<const pid_t> candidates);
// The same with the first candidate's listener asked of `held` (held_listeners.h), with
// `listeners` (may be null) as its reading.
Result<std::optional<std::uint32_t>> port_held_by(HeldListeners& held, std::uint16_t port,
                                                  std::span<const pid_t> candidates,
                                                  const TcpListenerReading* listeners = nullptr);

// Who holds a local port, as far as this process can see.
struct PortHolder {
  enum class Kind {
    Free,     // no socket on the port is held by any process (TIME_WAIT and the like are free)
    Process,  // `pid` holds one: the first holder of the first held socket, as check_port_ownership
    Unknown,  // some socket on the port is held, but no holder can be read (another user's
              // process when not running as root)
  };
  Kind kind = Kind::Free;
  std::uint32_t pid = 0;
};
// Fails as check_port_ownership does.
Result<PortHolder> find_port_holder(const SocketTable& table, std::uint16_t port);

}  // namespace corvane::platform
