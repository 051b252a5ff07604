// Small servers on 127.0.0.1 for this module's tests: an HTTP responder thread on a raw socket,
// and a listener that accepts connections and never answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/free_port.h"

namespace corvane::health::testing {

// A socket listening on 127.0.0.1 at a port the system picks.
inline int listen_loopback(int backlog, std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

using corvane::testing::free_port;

// Serves each connection on its thread: reads the request head and writes what `respond` gives
// for its target path without the query (a whole raw response), then closes. An empty answer means: keep the
// connection open and never answer, until the server stops.
class HttpResponder {
 public:
  using Respond = std::function<std::string(const std::string& path)>;

  explicit HttpResponder(Respond respond) : respond_(std::move(respond)) {
    fd_ = listen_loopback(16, port_);
    if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpResponder() {
    ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  std::uint16_t port() const { return port_; }
  std::vector<std::string> request_lines() const {
    std::lock_guard lock(mu_);
    return request_lines_;
  }

  static std::string status(int code, const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 2\r\nConnection: close\r\n" + extra_headers +
           "\r\nok";
  }

 private:
  void serve() {
    std::vector<int> held;  // connections that are never answered
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents) break;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string head = read_head(conn);
      std::string line = head.substr(0, head.find("\r\n"));
      {
        std::lock_guard lock(mu_);
        request_lines_.push_back(line);
      }
      std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      std::string path = sp1 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string answer = respond_(path.substr(0, path.find('?')));
      if (answer.empty()) {
        held.push_back(conn);
        continue;
      }
      ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(conn, SHUT_WR);
      ::close(conn);
    }
    for (int conn : held) ::close(conn);
  }

  static std::string read_head(int conn) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
  }

  Respond respond_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> request_lines_;
  std::thread thread_;
};

}  // namespace corvane::health::testing
