// The kernel's TCP and UDP socket tables read through NETLINK_SOCK_DIAG (inet_diag): the sockets
// of one protocol on one local port, with the kernel filtering by port so that only those sockets
// cross into user space.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/socket_table.h"
#include "util/unique_fd.h"

namespace corvane::platform {

// A socket as the kernel lists it: its entry (holders not yet known) and the user owning it.
struct ListedSocket {
  SocketEntry entry;
  uid_t uid = 0;
  std::uint16_t remote_port = 0;
};

class SockDiagReader {
 public:
  // Opens a NETLINK_SOCK_DIAG socket. Fails with the errno of the refusal (EPROTONOSUPPORT,
  // EAFNOSUPPORT, EPERM, ...) where the kernel or a sandbox does not offer it.
  static std::expected<SockDiagReader, int> open();

  // Every socket of `protocol` that holds local port `port`: for TCP the listening sockets, for
  // UDP every socket bound to it (connected or not); the IPv4 ones, then the IPv6 ones, each in
  // the kernel's dump order. TCP connections, TIME_WAIT and the like hold no port. TCP is read in one walk of the
  // kernel's tables for both families where the kernel offers that request, in one per family otherwise. Fails with an
  // errno when the kernel refuses the request (ENOENT or EINVAL when the protocol's diag module is missing) or the
  // reply cannot be used (EBADMSG, EMSGSIZE, ETIMEDOUT); nothing is returned from a failed read.
  std::expected<std::vector<ListedSocket>, int> sockets_on_port(SocketProtocol protocol, std::uint16_t port);
  // The listening TCP sockets on `port`, IPv4 first, as sockets_on_port lists them. Asking for
  // listeners alone spares the kernel its walk of every connection on the machine, which is most
  // of the cost of a TCP dump.
  std::expected<std::vector<ListedSocket>, int> tcp_listeners_on_port(std::uint16_t port);
  // Every listening TCP socket of the system, whatever its port and address: the IPv4 ones, then
  // the IPv6 ones, each in the kernel's dump order. One walk of the listening sockets alone (or
  // one per family where the kernel lacks the request for both). Fails as sockets_on_port does.
  std::expected<std::vector<ListedSocket>, int> tcp_listeners();
  // The TCP listener that takes connections to 127.0.0.1:`port` (one bound to that address or to
  // every IPv4 address), found by a lookup in the kernel's tables rather than a walk of them;
  // nullopt when there is none. Fails as sockets_on_port does.
  std::expected<std::optional<ListedSocket>, int> loopback_listener(std::uint16_t port);
  // The TCP connection whose local end is `local` and whose remote end is `remote` (addresses of
  // one family, each 4 or 16 bytes in network order, ports in host order), found by a lookup;
  // nullopt when there is none (a listener on the local end does not count). Fails as
  // sockets_on_port does.
  std::expected<std::optional<ListedSocket>, int> tcp_connection(std::span<const std::uint8_t> local_address,
                                                                 std::uint16_t local_port,
                                                                 std::span<const std::uint8_t> remote_address,
                                                                 std::uint16_t remote_port);

 private:
  explicit SockDiagReader(UniqueFd fd);

  // The sockets of `protocol` in `states` (for TCP a mask of 1 << state) on `port`, or on every
  // port when nullopt: TCP in one walk for both families where the kernel offers it, else one per
  // family; IPv4 first.
  std::expected<std::vector<ListedSocket>, int> dump_states(SocketProtocol protocol, std::optional<std::uint16_t> port,
                                                            std::uint32_t states);

  // Sends one request (nlmsghdr, then body) and appends the sockets of its reply on `port` (on
  // every port when nullopt): a dump's, which ends with NLMSG_DONE, or a lookup's, which ends with
  // the kernel's acknowledgement.
  std::expected<void, int> dump(const void* request, size_t size, SocketProtocol protocol,
                                std::optional<std::uint16_t> port, std::vector<ListedSocket>& out);

  UniqueFd fd_;
  std::unique_ptr<std::byte[]> buffer_;  // receives the replies; new[] aligns it for their headers
  std::uint32_t sequence_ = 0;
};

}  // namespace corvane::platform
