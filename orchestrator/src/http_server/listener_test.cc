// The accept loop against bursts already waiting in the backlog, over real loopback sockets, with
// the server's io_context run by the test on one thread: each step runs one ready handler, so the
// order in which the accept loop and the connections take turns is the executor's own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http_server/h2_session.h"
#include "http_server/http_server.h"
#include "http_server/test_client.h"

namespace corvane::http_server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Connection;

// A body larger than what loopback sockets buffer, so that a client that reads none of it stalls its send.
constexpr std::size_t kLargeAnswer = 32 << 20;

// "/large" answers kLargeAnswer bytes, everything else "ok".
class Ok : public Handler {
 public:
  asio::awaitable<Response> serve(Request request) const override {
    if (request.path() == "/large") co_return text_response(200, std::string(kLargeAnswer, 'x'), "text/plain");
    co_return text_response(200, "ok", "text/plain");
  }
};

class OneThreadServer {
 public:
  explicit OneThreadServer(std::size_t connection_limit, ServerOptions options = {}) {
    options.log_target = "corvane::http_server::test";
    options.connection_limit = connection_limit;
    server_ = std::move(*HttpServer::listen(io_.get_executor(), {asio::ip::address_v4::loopback(), 0},
                                            std::make_shared<Ok>(), options));
  }
  ~OneThreadServer() {
    asio::co_spawn(io_, server_->shutdown(1s), asio::detached);
    io_.run();
    server_.reset();
  }
  std::uint16_t port() const { return server_->port(); }
  std::size_t connections() const { return server_->connection_count(); }
  // Runs ready handlers one at a time until `done` holds; false when none comes within a second.
  bool step_until(const std::function<bool()>& done) {
    while (!done()) {
      if (io_.run_one_for(1s) == 0) return false;
    }
    return true;
  }
  // Runs the handlers that are ready, without waiting.
  void settle() { io_.poll(); }

 private:
  asio::io_context io_;
  std::shared_ptr<HttpServer> server_;
};

std::vector<std::unique_ptr<Connection>> connect(std::uint16_t port, int count) {
  std::vector<std::unique_ptr<Connection>> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::make_unique<Connection>(port));
    EXPECT_TRUE(out.back()->connected());
  }
  return out;
}

bool readable(const Connection& c) {
  pollfd p{c.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// The bytes waiting unread in `c`'s receive queue.
std::size_t queued(const Connection& c) {
  int n = 0;
  return ::ioctl(c.fd(), FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Connections that wait in the backlog when the loop wakes are all taken in that one wake-up,
// not one per turn of the executor.
TEST(ListenerTest, ABurstWaitingInTheBacklogIsAdmittedInOneWakeUp) {
  OneThreadServer server(kDefaultConnectionLimit);
  auto burst = connect(server.port(), 8);
  ASSERT_TRUE(server.step_until([&] { return server.connections() > 0; }));
  EXPECT_EQ(server.connections(), burst.size());
}

// The cap is full of idle connections; a client that sent its request at once is followed in the
// backlog by a burst of idle ones, more than the cap. The idle ones close oldest first, and the
// burst taken after the client does not close it before it is served.
TEST(ListenerTest, ARequestWaitingInTheBacklogIsServedThoughTheBurstBehindItPassesTheCap) {
  constexpr std::size_t kCap = 4;
  OneThreadServer server(kCap);
  auto idle = connect(server.port(), kCap);
  ASSERT_TRUE(server.step_until([&] { return server.connections() == kCap; }));
  server.settle();  // each takes its first turn and waits for a request
  Connection client(server.port());
  ASSERT_TRUE(client.send("GET /livez HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto burst = connect(server.port(), 2 * kCap);
  ASSERT_TRUE(server.step_until([&] { return readable(client); }));
  server.settle();
  auto r = client.read_response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  for (auto& c : idle) EXPECT_TRUE(closed_by_server(*c));
}

// Past the cap, the connection idle longest makes room: one that never sent is idle since its
// accept, a kept-alive one that was just answered only since the end of its answer.
TEST(ListenerTest, APastTheCapClosesTheConnectionIdleLongest) {
  OneThreadServer server(3);
  auto idle = connect(server.port(), 3);
  ASSERT_TRUE(server.step_until([&] { return server.connections() == idle.size(); }));
  server.settle();  // each takes its first turn and waits for a request
  ASSERT_TRUE(idle[0]->send("GET /livez HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(server.step_until([&] { return readable(*idle[0]); }));
  server.settle();
  EXPECT_EQ(idle[0]->read_response().status, 200);

  Connection client(server.port());
  ASSERT_TRUE(client.send("GET /livez HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(server.step_until([&] { return readable(client); }));
  server.settle();
  EXPECT_EQ(client.read_response().status, 200);
  EXPECT_TRUE(closed_by_server(*idle[1]));
  EXPECT_EQ(server.connections(), 3u);
  ASSERT_TRUE(idle[0]->send("GET /livez HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(server.step_until([&] { return readable(*idle[0]); }));
  EXPECT_EQ(idle[0]->read_response().status, 200);
}

// The request for "/large" as an HTTP/2 client that opens every flow-control window as wide as it
// goes, so that only its socket holds the answer back: the preface, SETTINGS with the largest
// initial window, a WINDOW_UPDATE of the connection's window, and HEADERS (GET, http, /large, a).
std::string h2_request_for_large() {
  auto frame = [](std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    std::string out;
    const std::size_t n = payload.size();
    out += {static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    out += {static_cast<char>(type), static_cast<char>(flags)};
    out += {static_cast<char>(stream >> 24), static_cast<char>(stream >> 16), static_cast<char>(stream >> 8),
            static_cast<char>(stream)};
    return out + std::string(payload);
  };
  using namespace std::string_literals;
  const std::string settings = "\x00\x04\x7f\xff\xff\xff"s;  // INITIAL_WINDOW_SIZE 2^31-1
  const std::string increment = "\x7f\xff\x00\x00"s;         // 2^31-1 - 65535
  const std::string headers =
      "\x82\x86\x44\x06/large\x41\x01"
      "a"s;  // HPACK, without Huffman
  return std::string(kH2Preface) + frame(0x4, 0, 0, settings) + frame(0x8, 0, 0, increment) +
         frame(0x1, 0x5, 1, headers);  // END_STREAM | END_HEADERS
}

// A client that takes none of its answer waits for its peer as an idle one does: past the cap the
// one that has waited longest makes room, so a new client is served rather than turned away, and
// the one stalled since later stays. Over HTTP/1.1 and over HTTP/2.
TEST(ListenerTest, AClientThatTakesNoneOfItsAnswerMakesRoomAsAnIdleOneDoes) {
  for (const bool h2 : {false, true}) {
    SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
    OneThreadServer server(2);
    auto stalled = connect(server.port(), 2);
    ASSERT_TRUE(server.step_until([&] { return server.connections() == stalled.size(); }));
    for (auto& c : stalled) {
      ASSERT_TRUE(c->send(h2 ? h2_request_for_large() : "GET /large HTTP/1.1\r\nHost: a\r\n\r\n"));
      // Over HTTP/2 the server's SETTINGS come first; what is waited for is the answer itself.
      ASSERT_TRUE(server.step_until([&] { return queued(*c) > std::size_t{1} << 16; }));
      server.settle();  // the answer fills the sockets' buffers, and its send waits
    }
    Connection client(server.port());
    ASSERT_TRUE(client.send("GET /livez HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(server.step_until([&] { return readable(client); }));
    server.settle();
    EXPECT_EQ(client.read_response().status, 200);
    std::string got;
    EXPECT_TRUE(stalled[0]->read_to_end(got));  // closed after what was sent of its answer
    EXPECT_GT(got.size(), std::size_t{1} << 16);
    EXPECT_LT(got.size(), kLargeAnswer);
    EXPECT_EQ(server.connections(), 2u);  // the client and the one stalled since later
  }
}

// The server's end of `client` among this process's descriptors: the socket whose peer is the
// client's own address; -1 when there is none.
int server_end_of(const Connection& client) {
  sockaddr_storage mine{};
  socklen_t mine_size = sizeof mine;
  if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&mine), &mine_size) != 0) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().native());
    struct stat info {};
    if (fd == client.fd() || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 && peer_size == mine_size &&
        std::memcmp(&peer, &mine, mine_size) == 0) {
      return fd;
    }
  }
  return -1;
}

// Answers leave at once: every accepted connection sends without Nagle's delay.
TEST(ListenerTest, AcceptedConnectionsSendWithoutDelay) {
  OneThreadServer server(kDefaultConnectionLimit);
  auto clients = connect(server.port(), 3);
  ASSERT_TRUE(server.step_until([&] { return server.connections() == clients.size(); }));
  for (const auto& client : clients) {
    const int fd = server_end_of(*client);
    ASSERT_GE(fd, 0);
    int on = 0;
    socklen_t size = sizeof on;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
    EXPECT_EQ(on, 1);
  }
}

// The server's choice of a handler per connection is made once the client has sent its first
// bytes, before they are served: connections that only wait cost no choice (an API's peer check,
// say), however many come.
TEST(ListenerTest, AConnectionsHandlerIsChosenOnlyOnceItsClientSends) {
  int chosen = 0;
  ServerOptions options;
  options.connection_handler = [&](const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote) {
    ++chosen;
    EXPECT_TRUE(local.address().is_loopback());
    EXPECT_TRUE(remote.address().is_loopback());
    return std::shared_ptr<const Handler>();  // the server's own
  };
  OneThreadServer server(kDefaultConnectionLimit, std::move(options));
  auto idle = connect(server.port(), 5);
  ASSERT_TRUE(server.step_until([&] { return server.connections() == idle.size(); }));
  server.settle();
  EXPECT_EQ(chosen, 0);

  ASSERT_TRUE(idle[2]->send("GET /livez HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(server.step_until([&] { return readable(*idle[2]); }));
  server.settle();
  EXPECT_EQ(idle[2]->read_response().status, 200);
  EXPECT_EQ(chosen, 1);
  ASSERT_TRUE(idle[2]->send("GET /livez HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(server.step_until([&] { return readable(*idle[2]); }));
  EXPECT_EQ(idle[2]->read_response().status, 200);
  EXPECT_EQ(chosen, 1);  // once per connection
}

}  // namespace
}  // namespace corvane::http_server
