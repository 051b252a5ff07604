// The HTTP/1.1 side of the server core against hostile clients, over real loopback sockets: the
// cap on connections, accept failures, malformed and unbounded framing, 100 (Continue) and HEAD.
#include "http_server/http_server.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <algorithm>
#include <atomic>
#include <thread>

#include "http_server/accept_failures.h"
#include "http_server/chunked_limits.h"
#include "http_server/h2_session.h"
#include "http_server/test_client.h"
#include "testing/eventually.h"
#include "util/log.h"

namespace corvane::http_server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using corvane::testing::eventually;
using testing::Connection;

constexpr std::string_view kTarget = "corvane::http_server::test";

class OnePiece : public BodyPieces {
 public:
  std::optional<std::string> next() override {
    finished_ = true;
    return std::string("made while sent");
  }
  bool finished() const override { return finished_; }

 private:
  bool finished_ = false;
};

// "/echo" answers the request body; "/streamed" a streamed body; "/wait" answers once released.
// A request with "x-refuse" is refused on its head (403).
class TestHandler : public Handler {
 public:
  asio::awaitable<Response> serve(Request request) const override {
    if (request.path() == "/streamed") co_return Response{200, {}, StreamedBody{std::make_shared<OnePiece>()}};
    if (request.path() == "/wait") {
      ++waiting;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      while (!released) {
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
    }
    co_return text_response(200, std::move(request.body), "text/plain");
  }
  std::optional<Response> refuse_before_body(const Request& head) const override {
    if (head.headers.contains("x-refuse")) return text_response(403, "");
    return std::nullopt;
  }
  mutable std::atomic<bool> released{false};
  mutable std::atomic<int> waiting{0};  // requests of "/wait" begun
};

class Server {
 public:
  // The default head time-out is longer than a client's wait: a server that waits is seen to.
  explicit Server(ServerOptions options = {}, std::chrono::milliseconds header_timeout = 20s)
      : guard_(io_.get_executor()) {
    options.log_target = std::string(kTarget);
    options.body_limit = 4096;
    options.collect_bodies = true;
    options.header_timeout = header_timeout;
    auto server = HttpServer::listen(io_.get_executor(), {asio::ip::address_v4::loopback(), 0}, handler_, options);
    server_ = std::move(*server);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Server() {
    handler_->released = true;
    auto done = asio::co_spawn(io_, server_->shutdown(1s), asio::use_future);
    done.get();
    server_.reset();
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return server_->port(); }
  HttpServer& server() { return *server_; }
  TestHandler& handler() { return *handler_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::shared_ptr<TestHandler> handler_ = std::make_shared<TestHandler>();
  std::shared_ptr<HttpServer> server_;
  std::vector<std::thread> threads_;
};

ServerOptions limited(std::size_t limit) {
  ServerOptions options;
  options.connection_limit = limit;
  return options;
}

TEST(HttpServerTest, APastTheCapIsRefusedWhenEveryConnectionIsBusy) {
  Server server(limited(2));
  std::vector<std::unique_ptr<Connection>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(std::make_unique<Connection>(server.port()));
    ASSERT_TRUE(busy.back()->send("GET /wait HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  // Busy once their requests are being answered (until their heads are read they count as idle).
  ASSERT_TRUE(eventually([&] { return server.handler().waiting == 2; }));
  Connection refused(server.port());
  EXPECT_TRUE(closed_by_server(refused));
  server.handler().released = true;
  for (auto& c : busy) EXPECT_EQ(c->read_response().status, 200);
}

bool readable_now(const Connection& c) {
  pollfd p{c.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// With probe paths, a client past a cap full of busy connections is still served a probe (one
// request, then the connection closes); anything else there gets 503, HTTP/2 is closed, and the
// reserve's own idle connections make room for a probe in turn.
TEST(HttpServerTest, ProbesAreAnsweredPastACapOfBusyConnections) {
  ServerOptions options = limited(2);
  options.probe_paths = {"/livez", "/readyz"};
  Server server(options);
  std::vector<std::unique_ptr<Connection>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(std::make_unique<Connection>(server.port()));
    ASSERT_TRUE(busy.back()->send("GET /wait HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return server.handler().waiting == 2; }));

  for (const char* probe : {"GET /livez", "HEAD /livez", "GET /readyz?verbose"}) {
    Connection c(server.port());
    ASSERT_TRUE(c.send(std::string(probe) + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto r = c.read_response(std::string_view(probe).starts_with("HEAD"));
    EXPECT_EQ(r.status, 200) << probe;
    EXPECT_EQ(r.header("connection"), "close") << probe;
    EXPECT_TRUE(closed_by_server(c)) << probe;
  }
  for (const char* other : {"GET /echo", "POST /livez", "GET /livez/more"}) {
    Connection c(server.port());
    ASSERT_TRUE(c.send(std::string(other) + " HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n"));
    auto r = c.read_response();
    EXPECT_EQ(r.status, 503) << other;
    EXPECT_EQ(r.body, kPastCapRefusal) << other;
    EXPECT_TRUE(closed_by_server(c)) << other;
  }
  {
    Connection h2(server.port());
    ASSERT_TRUE(h2.send(kH2Preface));
    EXPECT_TRUE(closed_by_server(h2));
  }

  // (A connection's client sees it closed just before the server lets it go.)
  ASSERT_TRUE(eventually([&] { return server.server().connection_count() == 2; }));
  std::vector<std::unique_ptr<Connection>> idle;
  for (std::size_t i = 0; i < kProbeReserve; ++i) idle.push_back(std::make_unique<Connection>(server.port()));
  ASSERT_TRUE(eventually([&] { return server.server().connection_count() == 2 + kProbeReserve; }));
  // (A new connection counts as busy until its first turn: a probe before any of them had theirs
  // finds no room, and tries again.)
  EXPECT_TRUE(eventually([&] {
    Connection probe(server.port());
    return probe.send("GET /livez HTTP/1.1\r\nHost: a\r\n\r\n") && probe.read_response().status == 200;
  }));
  auto closed = [&] { return std::count_if(idle.begin(), idle.end(), [](const auto& c) { return readable_now(*c); }); };
  EXPECT_TRUE(eventually([&] { return closed() == 1; }));
  EXPECT_EQ(closed(), 1);

  server.handler().released = true;
  for (auto& c : busy) EXPECT_EQ(c->read_response().status, 200);
}

// Out of descriptors: the waiting client is closed at once (not left in the backlog) and the
// failure is logged once for the whole burst.
// A burst of failed accepts is one warning and, once accepting works again, one line with its count;
// shedding gives up the spare descriptor to accept a waiting client and close it, then takes it back.
TEST(AcceptFailuresTest, OneWarningPerBurstAndASpareToShedWith) {
  log::CaptureSink sink;
  AcceptFailures failures(std::string(kTarget), "127.0.0.1:1");
  const auto full = boost::system::error_code(EMFILE, boost::system::system_category());
  EXPECT_TRUE(AcceptFailures::out_of_descriptors(full));
  EXPECT_FALSE(AcceptFailures::out_of_descriptors(asio::error::connection_aborted));
  for (int burst = 0; burst < 2; ++burst) {
    for (int i = 0; i < 5; ++i) failures.failed(full);
    failures.accepted();
  }
  int warnings = 0;
  int agains = 0;
  for (const auto& e : sink.events()) {
    warnings += e.level == log::Level::Warn && e.message.starts_with("Failed to accept connection on 127.0.0.1:1: ");
    agains += e.level == log::Level::Info && e.message.ends_with("again after 5 failed attempts");
  }
  EXPECT_EQ(warnings, 2);
  EXPECT_EQ(agains, 2);

  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  for (int i = 0; i < 2; ++i) {
    Connection client(acceptor.local_endpoint().port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(failures.shed_one(acceptor));
    EXPECT_TRUE(closed_by_server(client)) << i;
  }
}

TEST(HttpServerTest, AcceptFailuresAreLoggedOncePerBurstAndShedTheClient) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime needs descriptors of its own to check a call (it tests memory through a
  // pipe), so with the table full it reports faults that are not there: the unit test above covers
  // the logic under them, this one the real table in other builds.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  log::CaptureSink sink;
  Server server;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> fillers;
  // The console sink stays quiet meanwhile: the sanitizers' checks of its calls need descriptors.
  log::set_min_level(log::Level::Error);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  ::close(fillers.back());  // room for one client socket at a time, none for the server's side
  fillers.pop_back();
  for (int i = 0; i < 4; ++i) {
    Connection client(server.port());
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(closed_by_server(client)) << i;
    std::this_thread::sleep_for(120ms);  // spans more than one retry of a failing accept
  }
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  log::set_min_level(log::Level::Info);
  EXPECT_EQ(testing::request(server.port(), "GET", "/echo").status, 200);

  int warnings = 0;
  for (const auto& e : sink.events())
    warnings += e.level == log::Level::Warn && e.message.starts_with("Failed to accept");
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(sink.contains_text("again after"));
}

// Malformed framing is answered 400 at once, without waiting for the head or body time-out.
TEST(HttpServerTest, RefusesUnboundedOrBrokenFramingAtOnce) {
  Server server;
  const std::string chunked = "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string many_extensions;
  for (std::size_t i = 0; i * 1000 <= kChunkExtensionsLimit; ++i)
    many_extensions += "1;e=" + std::string(995, 'x') + "\r\nz\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"bare line feeds", "GET /echo HTTP/1.1\nHost: a\n\n", 400},
      {"a bare line feed among CRLFs", "GET /echo HTTP/1.1\r\nHost: a\nX: y\r\n\r\n", 400},
      // Past the bound, not endless: a server that closes with bytes unread resets the connection.
      {"an endless chunk extension", chunked + "5;ext=" + std::string(kChunkLineLimit + 100, 'x'), 400},
      {"endless leading zeros", chunked + std::string(kChunkLineLimit + 100, '0'), 400},
      {"extensions past their total", chunked + many_extensions, 400},
      {"endless trailers", chunked + "2\r\nhi\r\n0\r\n" + std::string(kTrailerLimit + 100, 't'), 400},
      {"many trailer fields",
       chunked + "0\r\n" +
           [] {
             std::string t;
             while (t.size() <= kTrailerLimit) t += "X-T: " + std::string(100, 'v') + "\r\n";
             return t;
           }(),
       400},
      {"bounded framing", chunked + "2;a=b\r\nhi\r\n003\r\n th\r\n0\r\nX-T: v\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    Connection conn(server.port());
    conn.send(c.request);
    auto r = conn.read_response();
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "hi th") << c.name;
    }
  }
}

// A client that writes its whole request before it reads gets the refusal, not a reset: the server
// reads and drops the rest before it closes.
TEST(HttpServerTest, AClientThatSendsItsWholeRequestFirstReadsTheRefusal) {
  Server server;
  const std::string rest(std::size_t{4} << 20, 'x');
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"a body past the limit",
       "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(rest.size()) + "\r\n\r\n" + rest, 413},
      {"a chunk line past its bound",
       "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=" + rest, 400},
      {"a malformed head before a body", "POST /echo HTTP/1.1\nHost: a\nContent-Length: 9\n\n" + rest, 400},
  };
  for (const auto& c : cases) {
    Connection conn(server.port());
    EXPECT_TRUE(conn.send_paced(c.request)) << c.name << ": the server reset the connection";
    EXPECT_EQ(conn.read_response().status, c.status) << c.name;
    EXPECT_TRUE(closed_by_server(conn)) << c.name;
  }
}

// 100 (Continue) comes before a body that will be read, and never for a request refused first.
TEST(HttpServerTest, AnswersContinueOnlyForABodyThatWillBeRead) {
  Server server;
  Connection waits(server.port());
  ASSERT_TRUE(waits.send("POST /echo HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  EXPECT_EQ(waits.read_response().status, 100);
  ASSERT_TRUE(waits.send("body"));
  auto r = waits.read_response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "body");

  struct Case {
    std::string headers;
    int status;
  };
  const Case refused[] = {
      {"X-Refuse: 1\r\nContent-Length: 4\r\n", 403}, {"Content-Length: 5000\r\n", 413},  // over the body limit
  };
  for (const auto& c : refused) {
    Connection conn(server.port());
    ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n" + c.headers + "\r\n"));
    EXPECT_EQ(conn.read_response().status, c.status) << c.headers;
    EXPECT_TRUE(closed_by_server(conn)) << c.headers;
  }
}

// The answer to a HEAD has the head of the same GET, its framing included, and no body.
TEST(HttpServerTest, HeadAnswersWithTheHeadOfGet) {
  Server server;
  for (const std::string path : {"/echo", "/streamed"}) {
    Connection conn(server.port());
    ASSERT_TRUE(conn.send("GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\nHEAD " + path + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto get = conn.read_response();
    auto head = conn.read_response(true);
    get.headers.erase("date");
    head.headers.erase("date");
    EXPECT_EQ(head.status, 200) << path;
    EXPECT_EQ(head.headers, get.headers) << path;
    // Nothing follows the head: the next answer starts right after it.
    ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nnext"));
    EXPECT_EQ(conn.read_response().body, "next") << path;
  }
}

// Requests sent together are answered in order, each once, whether they come in one write or
// split anywhere: heads alone and with bodies of either framing, the answer's head parsed from
// what is already read.
TEST(HttpServerTest, AnswersPipelinedRequestsInOrder) {
  Server server;
  const std::string requests =
      "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\none"
      "GET /echo HTTP/1.1\r\nHost: a\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nthree";
  for (std::size_t split :
       {requests.size(), std::size_t{1}, std::size_t{20}, std::size_t{60}, std::size_t{80}, requests.size() - 3}) {
    Connection conn(server.port());
    ASSERT_TRUE(conn.send(requests.substr(0, split)));
    if (split < requests.size()) {
      std::this_thread::sleep_for(20ms);  // lets the server read the first part alone
      ASSERT_TRUE(conn.send(requests.substr(split)));
    }
    for (const std::string body : {"one", "", "two", "three"}) {
      auto r = conn.read_response();
      EXPECT_EQ(r.status, 200) << "split at " << split << ", body " << body;
      EXPECT_EQ(r.body, body) << "split at " << split;
    }
  }
}

// The head time-out of a keep-alive connection starts anew with each request: a client that
// asks in time is served past many time-outs' length, and is closed one time-out after its last
// answer; a body that never ends is cut off alike.
TEST(HttpServerTest, TheHeadTimeOutStartsAnewWithEachRequest) {
  constexpr auto kTimeout = 2s;
  Server server({}, kTimeout);
  Connection conn(server.port(), 20000);
  for (int i = 0; i < 6; ++i) {  // 3 s in all
    ASSERT_TRUE(conn.send("GET /echo HTTP/1.1\r\nHost: a\r\n\r\n")) << i;
    ASSERT_EQ(conn.read_response().status, 200) << i;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nlast"));
  ASSERT_EQ(conn.read_response().body, "last");
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_by_server(conn));
  EXPECT_GE(std::chrono::steady_clock::now() - answered, kTimeout - 500ms);

  Connection unfinished(server.port(), 20000);
  ASSERT_TRUE(unfinished.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_TRUE(closed_by_server(unfinished));
}

}  // namespace
}  // namespace corvane::http_server
