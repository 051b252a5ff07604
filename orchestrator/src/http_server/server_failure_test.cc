// Exceptions where a server runs code for a request, over real loopback sockets, HTTP/1.1 and
// cleartext HTTP/2 (curl): a handler that throws, and a streamed body whose reader throws on the
// blocking pool. Each ends its request with an ERROR line; the server serves on.
#include "http_server/server_failure.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <stdexcept>
#include <thread>

#include "http_server/http_server.h"
#include "http_server/test_client.h"
#include "testing/eventually.h"
#include "util/log.h"

namespace corvane::http_server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Connection;

constexpr std::string_view kFailureTarget = "corvane::http_server::test";

class ThrowingPieces : public BodyPieces {
 public:
  std::optional<std::string> next() override { throw std::runtime_error("the reader broke"); }
  bool finished() const override { return false; }
};

// "/throw" throws; "/broken" answers a streamed body whose reader throws; the rest "ok".
class ThrowingHandler : public Handler {
 public:
  asio::awaitable<Response> serve(Request request) const override {
    if (request.path() == "/throw") throw std::runtime_error("the handler broke");
    if (request.path() == "/broken") co_return Response{200, {}, StreamedBody{std::make_shared<ThrowingPieces>()}};
    co_return text_response(200, "ok", "text/plain");
  }
  void finish_refusal(Response& response) const override { response.headers.set("x-finished", "yes"); }
};

class FailingServer {
 public:
  FailingServer() : guard_(io_.get_executor()) {
    ServerOptions options;
    options.log_target = std::string(kFailureTarget);
    server_ = std::move(*HttpServer::listen(io_.get_executor(), {asio::ip::address_v4::loopback(), 0},
                                            std::make_shared<ThrowingHandler>(), options));
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~FailingServer() {
    asio::co_spawn(io_, server_->shutdown(1s), asio::use_future).get();
    server_.reset();
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::shared_ptr<HttpServer> server_;
  std::vector<std::thread> threads_;
};

std::size_t errors_starting(const log::CaptureSink& sink, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& e : sink.events()) {
    n += e.level == log::Level::Error && e.target == kFailureTarget && e.message.starts_with(prefix);
  }
  return n;
}

// curl's status for one request ("000" when no answer came).
std::string curl_status(std::uint16_t port, const std::string& args, const std::string& path) {
  return testing::run_command("curl -s --max-time 5 " + args +
                              " -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(port) + path + "'");
}

TEST(ServerFailureTest, AHandlerThatThrowsGetsA500AndALine) {
  log::CaptureSink sink;
  FailingServer server;
  auto r = testing::request(server.port(), "GET", "/throw?secret=1");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("x-finished"), "yes");  // finished as the server's own refusals are
  EXPECT_TRUE(
      corvane::testing::eventually([&] { return errors_starting(sink, "Request GET /throw from 127.0.0.1:") == 1; }));
  EXPECT_TRUE(sink.contains_text("failed: the handler broke"));
  EXPECT_FALSE(sink.contains_text("secret"));  // a query may carry secrets

  EXPECT_EQ(curl_status(server.port(), "--http2-prior-knowledge", "/throw"), "500");
  EXPECT_TRUE(corvane::testing::eventually([&] { return errors_starting(sink, "Request GET /throw from") == 2; }));
  EXPECT_EQ(testing::request(server.port(), "GET", "/").body, "ok");
}

// Before, the reader's exception escaped on the pool's thread and ended the process.
TEST(ServerFailureTest, AReaderThatThrowsOnThePoolEndsItsAnswerOnly) {
  log::CaptureSink sink;
  FailingServer server;
  for (const char* version : {"--http1.1", "--http2-prior-knowledge"}) {
    const std::size_t before = errors_starting(sink, "Answer to 127.0.0.1:");
    EXPECT_NE(curl_status(server.port(), version, "/broken"), "") << version;
    EXPECT_TRUE(corvane::testing::eventually([&] {
      return errors_starting(sink, "Answer to 127.0.0.1:") == before + 1;
    })) << version;
    EXPECT_EQ(curl_status(server.port(), version, "/"), "200") << version;
  }
  EXPECT_TRUE(sink.contains_text("broke off: the reader broke"));
}

}  // namespace
}  // namespace corvane::http_server
