// A listener of the kind servers bind, for tests of ports: 0.0.0.0:{port} (0: the kernel picks one),
// address reuse on, close-on-exec. It holds the port until it goes.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace corvane::testing {

class ListeningSocket {
 public:
  explicit ListeningSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0 || ::listen(fd_, SOMAXCONN) != 0) {
      error_ = errno;
      return;
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~ListeningSocket() { ::close(fd_); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  // 0 once listening, else the errno of the bind or the listen.
  int error() const { return error_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  int error_ = 0;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::testing
