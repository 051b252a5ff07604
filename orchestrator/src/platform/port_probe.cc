/*
 * Tries a real bind and listen on a short-lived socket; a failure of any system call on the way
 * counts as no.
 */
#include "platform/port_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "util/unique_fd.h"

namespace corvane::platform {

bool can_listen_on(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const int on = 1;
  // Lets the bind pass over an earlier listener's connections in TIME_WAIT; a live listener still
  // makes it fail.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  return ::listen(fd.get(), SOMAXCONN) == 0;
}

}  // namespace corvane::platform
