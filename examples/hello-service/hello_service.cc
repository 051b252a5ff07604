// hello-service: the example binary service. It listens on 127.0.0.1 at the port it is given and
// answers every HTTP request with the text of $GREETING (or "Hello from Corvane"), one request per
// connection, and writes one line per request to its standard output.
//
//   hello-service --port N
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kHeadLimit = 8192;

// Reads until the end of the request head, the limit, a quiet second or the peer's end.
std::string read_head(int fd) {
  timeval quiet{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
  std::string head;
  char buf[1024];
  while (head.size() < kHeadLimit && head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

void answer(int fd, const std::string& greeting) {
  const std::string head = read_head(fd);
  const std::string line = head.substr(0, head.find("\r\n"));
  std::printf("request: %s\n", line.empty() ? "(none)" : line.c_str());
  const std::string body = greeting + "\n";
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  (void)::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--port") != 0) {
    std::fprintf(stderr, "usage: hello-service --port N\n");
    return 2;
  }
  const long port = std::strtol(argv[2], nullptr, 10);
  if (port < 1 || port > 65535) {
    std::fprintf(stderr, "hello-service: bad port %s\n", argv[2]);
    return 2;
  }
  const char* greeting = std::getenv("GREETING");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
    std::fprintf(stderr, "hello-service: cannot listen on 127.0.0.1:%ld: %s\n", port, std::strerror(errno));
    return 1;
  }
  std::printf("hello-service listening on 127.0.0.1:%ld\n", port);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd, greeting != nullptr ? greeting : "Hello from Corvane");
    ::close(fd);
  }
}
