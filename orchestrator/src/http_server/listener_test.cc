// The accept loop against bursts already waiting in the backlog, over real loopback sockets, with
// the server's io_context run by the test on one thread: each step runs one ready handler, so the
// order in which the accept loop and the connections take turns is the executor's own.
#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "http_server/http_server.h"
#include "http_server/test_client.h"

namespace corvane::http_server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Connection;

class Ok : public Handler {
 public:
  asio::awaitable<Response> serve(Request) const override { co_return text_response(200, "ok", "text/plain"); }
};

class OneThreadServer {
 public:
  explicit OneThreadServer(std::size_t connection_limit) {
    ServerOptions options;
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

}  // namespace
}  // namespace corvane::http_server
