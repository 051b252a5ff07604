/*
 * Turns one accept4() call into either an owned descriptor with its peer's address or the errno as
 * an error code.
 */
#include "http_server/accept_ready.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace corvane::http_server {

std::expected<ReadyConnection, boost::system::error_code> accept_ready(int listening_fd) {
  sockaddr_storage address{};
  socklen_t length;
  int fd;
  do {
    // accept4() overwrites length with the address's real size, so each try sets it anew.
    length = sizeof address;
    fd = ::accept4(listening_fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(boost::system::error_code(errno, boost::system::system_category()));
  ReadyConnection ready{UniqueFd(fd), {}};
  if (length <= ready.peer.capacity()) {  // an IPv4 or IPv6 address: else the peer stays unnamed
    // The bytes include the address family, so one copy sets IP version, address and port.
    std::memcpy(ready.peer.data(), &address, length);
    ready.peer.resize(length);
  }
  return ready;
}

}  // namespace corvane::http_server
