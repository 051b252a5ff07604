// A server's stop against a real port, while other threads poll the server's reactor all the time
// (a busy machine): once shutdown completes, the port is free for the next listener at once, round
// after round, as a restart of a static site needs.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <atomic>
#include <thread>

#include "http_server/http_server.h"
#include "http_server/test_client.h"
#include "testing/busy_reactor.h"
#include "testing/free_port.h"
#include "testing/listening_socket.h"

namespace corvane::http_server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class OkHandler : public Handler {
 public:
  asio::awaitable<Response> serve(Request) const override { co_return text_response(200, "ok", "text/plain"); }
};

TEST(PortReleaseTest, AStoppedServersPortIsFreeAtOnce) {
  corvane::testing::BusyReactor busy;
  ServerOptions options;
  options.log_target = "corvane::http_server::test";
  // A port no outgoing connection takes between two rounds.
  const std::uint16_t port = corvane::testing::free_port();
  // Clients that keep knocking, so that the listener is ready in the reactor when it stops.
  std::atomic<bool> done{false};
  std::thread knocking([&] {
    while (!done.load()) {
      testing::Connection knock(port, 100);
    }
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Join() {
      done.store(true);
      thread.join();
    }
  } join{done, knocking};
  for (int round = 0; round < 200; ++round) {
    auto server = HttpServer::listen(busy.executor(), {asio::ip::address_v4::any(), port},
                                     std::make_shared<OkHandler>(), options);
    ASSERT_TRUE(server) << "round " << round << ": " << server.error().message();
    EXPECT_EQ(testing::request(port, "GET", "/").body, "ok") << "round " << round;
    asio::co_spawn(busy.executor(), (*server)->shutdown(1s), asio::use_future).get();
    server->reset();
    ASSERT_EQ(corvane::testing::ListeningSocket(port).error(), 0)
        << "round " << round << ": the stopped server still held its port";
  }
}

}  // namespace
}  // namespace corvane::http_server
