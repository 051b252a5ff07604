// A small HTTP/1.1 server on 127.0.0.1 for tests: each path answers with a fixed response, read
// whole from memory or a file, stalls, or sends its body again and again without end. One thread
// per connection; one request per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

struct TestResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Stall this long before the head (head_delay) or after the head and half the body (body_delay).
  std::chrono::milliseconds head_delay{0};
  std::chrono::milliseconds body_delay{0};
  // Send no Content-Length: the body ends when the connection closes.
  bool unsized = false;
  // Unsized, and the body sent again and again until the client goes.
  bool endless = false;
};

class TestHttpServer {
 public:
  TestHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~TestHttpServer() {
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
    // Joined without the lock: a connection still being served takes it to look up its route.
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void set(const std::string& path, TestResponse response) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(response);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Sleeps in small steps so that the destructor never waits for a long stall.
  bool pause(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      if (stopping_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // False once the peer is gone.
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (stopping_ || ::poll(&p, 1, 20) < 0) break;
      if (!(p.revents & POLLIN)) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    ++requests_;
    const size_t sp1 = request.find(' ');
    const size_t sp2 = request.find(' ', sp1 + 1);
    const std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    TestResponse r{404, "Not Found"};
    {
      std::lock_guard lock(mu_);
      if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
    }
    if (pause(r.head_delay)) {
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
      if (!r.unsized && !r.endless) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      head += "Connection: close\r\n";
      for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
      head += "\r\n";
      send_all(fd, head);
      const size_t half = r.body_delay.count() > 0 ? r.body.size() / 2 : r.body.size();
      send_all(fd, std::string_view(r.body).substr(0, half));
      if (pause(r.body_delay)) send_all(fd, std::string_view(r.body).substr(half));
      while (r.endless && !r.body.empty() && !stopping_ && send_all(fd, r.body)) {
      }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::map<std::string, TestResponse> routes_;
  std::vector<std::thread> workers_;
};

}  // namespace corvane::testing
