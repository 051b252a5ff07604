// The system's socket table (TCP and UDP, IPv4 and IPv6) with the processes holding each socket,
// and check_port_ownership, which names the process holding a local port. SocketTable is an
// interface so that callers and tests can substitute their own table; LinuxSocketTable reads
// /proc/net/{tcp,tcp6,udp,udp6} and maps socket inodes to PIDs through /proc/PID/fd.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::platform {

enum class SocketProtocol { Tcp, Udp };

struct SocketEntry {
  SocketProtocol protocol = SocketProtocol::Tcp;
  bool ipv6 = false;
  std::uint16_t local_port = 0;
  int state = 0;            // the kernel's state number (TCP: 0x0A is LISTEN, 0x01 ESTABLISHED)
  std::uint64_t inode = 0;  // 0 for sockets no process holds (TIME_WAIT and the like)
  std::vector<pid_t> pids;  // the processes holding the socket, in /proc order; may be empty
};

class SocketTable {
 public:
  virtual ~SocketTable() = default;
  // Every socket whose local port is `port`, whatever its local address, protocol or TCP state,
  // in the system's order, each with its holders. The error is the reader's own text.
  virtual std::expected<std::vector<SocketEntry>, std::string> sockets_on_port(
      std::uint16_t port) const = 0;
};

class LinuxSocketTable : public SocketTable {
 public:
  // proc_root is the mount point of procfs; tests may point it at a prepared directory.
  explicit LinuxSocketTable(std::filesystem::path proc_root = "/proc");

  // Lists tcp, tcp6, udp, udp6 in that order, each in the kernel's line order. A missing tcp6 or
  // udp6 file (IPv6 disabled) counts as empty. Processes whose descriptors cannot be read (other
  // users' processes unless running as root, processes that end meanwhile) hold nothing.
  std::expected<std::vector<SocketEntry>, std::string> sockets_on_port(
      std::uint16_t port) const override;

 private:
  std::filesystem::path proc_root_;
};

// The PID of the process holding a socket on `port`: the first PID of the first socket, in the
// table's order, that has any holder; nullopt when none. Fails with CorvaneError::Process
// "Failed to get sockets: {error}" when the table cannot be read.
Result<std::optional<std::uint32_t>> check_port_ownership(const SocketTable& table,
                                                          std::uint16_t port);

}  // namespace corvane::platform
