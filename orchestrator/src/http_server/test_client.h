// A raw HTTP/1.1 client over a loopback socket, for the HTTP servers' tests: it sends exactly
// the bytes it is given, so tests can send malformed, oversized or unfinished requests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace corvane::http_server::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Connection {
 public:
  explicit Connection(std::uint16_t port, int timeout_ms = 5000) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Sends the bytes as a client that streams a file does: `piece` bytes at a time, a pause after
  // each (so that the server answers while the rest is still on its way). False when a send fails.
  bool send_paced(std::string_view bytes, std::size_t piece = 65536,
                  std::chrono::microseconds pause = std::chrono::milliseconds(1)) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(piece, bytes.size());
      if (!send(bytes.substr(0, n))) return false;
      bytes.remove_prefix(n);
      std::this_thread::sleep_for(pause);
    }
    return true;
  }
  // Reads until the peer closes (true) or the receive timeout passes (false).
  bool read_to_end(std::string& out) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads one response whose body length is given by content-length or chunked coding (or empty).
  RawResponse read_response(bool head_request = false) {
    while (pending_.find("\r\n\r\n") == std::string::npos && fill()) {
    }
    RawResponse r = parse_head();
    if (!head_request && r.header("transfer-encoding") == "chunked") {
      r.body = read_chunks();
      return r;
    }
    std::size_t length = head_request || !r.has("content-length") ? 0 : std::stoul(r.header("content-length"));
    while (pending_.size() < length && fill()) {
    }
    r.body = pending_.substr(0, length);
    pending_.erase(0, std::min(length, pending_.size()));
    return r;
  }

 private:
  // The body of chunked coding (chunk extensions and trailers are not used by the server).
  std::string read_chunks() {
    std::string body;
    for (;;) {
      std::size_t line;
      while ((line = pending_.find("\r\n")) == std::string::npos && fill()) {
      }
      if (line == std::string::npos) return body;
      const std::size_t size = std::stoul(pending_.substr(0, line), nullptr, 16);
      while (pending_.size() < line + 2 + size + 2 && fill()) {
      }
      if (pending_.size() < line + 2 + size + 2) return body;
      body += pending_.substr(line + 2, size);
      pending_.erase(0, line + 2 + size + 2);
      if (size == 0) return body;
    }
  }
  bool fill() {
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  RawResponse parse_head() {
    RawResponse r;
    std::size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.size() >= 12) r.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t v = line.find_first_not_of(' ', colon + 1);
        r.headers[name] = v == std::string::npos ? std::string() : line.substr(v);
      }
      pos = next + 2;
    }
    return r;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// One request on a fresh connection: "{method} {target} HTTP/1.1" with Host, the extra header lines
// ("Name: value\r\n" each) and Connection: close.
inline RawResponse request(std::uint16_t port, std::string_view method, std::string_view target,
                           std::string_view extra_headers = {}) {
  Connection c(port);
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                    std::string(extra_headers) + "Connection: close\r\n\r\n";
  c.send(req);
  return c.read_response(method == "HEAD");
}

// True when the server closed `c` (whatever it sent before).
inline bool closed_by_server(Connection& c) {
  std::string rest;
  return c.read_to_end(rest);
}

// Runs a shell command (curl, in these tests) and gives its standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace corvane::http_server::testing
