// The layers and readers of the control API over real loopback sockets, on a route table of the
// test's own: the 408 time-out, the body readers, the query readers, slow and idle clients and the
// drain limit, HTTP/2.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <memory>
#include <vector>

#include "api/api_app.h"
#include "api/api_test_util.h"
#include "api/json_body.h"
#include "api/manifest_requests.h"
#include "api/query.h"
#include "http_server/test_client.h"
#include "testing/eventually.h"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;
using testing::loopback_config;
using testing::TestApi;
namespace asio = boost::asio;

// Waits on a timer instead of blocking the thread, so other connections are served while a route
// sleeps.
asio::awaitable<void> sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The test's route table: one route that outlasts a short time-out, and one for each reader, which
// echoes what was read or returns the reader's own error answer.
struct Routes {
  // Shared with the /slow handler, so the count stays valid even if the route ends after this
  // object is gone.
  std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Router> router = std::make_shared<Router>();

  Routes() {
    // The coroutine reaches `done` through the lambda object, so the handler must stay alive
    // across the sleep.
    router->add("POST", "/slow", [done = finished](RouteRequest) -> asio::awaitable<Response> {
      co_await sleep(600ms);
      ++*done;
      co_return empty_response(204);
    });
    router->add("POST", "/url", [](RouteRequest call) -> asio::awaitable<Response> {
      auto body = read_json_bad_request<SetManifestFromUrlRequest>(call.request, decode_url_request);
      if (!body) co_return std::move(body.error());
      co_return text_answer(200, body->url);
    });
    router->add("POST", "/plain", [](RouteRequest call) -> asio::awaitable<Response> {
      auto body = read_plain_json<SetManifestFromFileRequest>(call.request, decode_file_request);
      if (!body) co_return std::move(body.error());
      co_return text_answer(200, body->path);
    });
    router->add("GET", "/page", [](RouteRequest call) -> asio::awaitable<Response> {
      auto q = read_pagination_query(call.request);
      if (!q) co_return std::move(q.error());
      // 999 stands for a field that was absent, which lets a case tell "not given" from a value
      // that was read.
      co_return text_answer(200,
                            std::to_string(q->limit.value_or(999)) + "/" + std::to_string(q->offset.value_or(999)));
    });
    router->add("GET", "/logs", [](RouteRequest call) -> asio::awaitable<Response> {
      auto q = read_logs_query(call.request);
      if (!q) co_return std::move(q.error());
      co_return text_answer(200, std::to_string(q->lines.value_or(100)));
    });
  }
};

// The limit is 100 ms and the route takes 600 ms, so the 408 comes about 500 ms before the route
// counts itself finished.
TEST(ApiLayersTest, TimeOutAnswers408AndTheOperationGoesOn) {
  Routes routes;
  ApiServerConfig config = loopback_config();
  config.request_timeout = 100ms;
  config.allowed_origins = "*";
  config.api_key = "a-key";  // every origin is allowed only with a key
  TestApi api(config, routes.router);
  auto r = api.request("POST", "/slow", "Origin: http://x.test\r\nX-API-Key: a-key\r\n");
  EXPECT_EQ(r.status, 408);
  EXPECT_EQ(r.body, "");
  // The 408 is made in an inner layer, so this shows that it still passes through the cross-origin
  // layer on its way out.
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  // Still 0 here, then 1 later: the time-out ended the wait, not the work.
  EXPECT_EQ(routes.finished->load(), 0);
  EXPECT_TRUE(corvane::testing::eventually([&] { return routes.finished->load() == 1; }, 20s));
}

// The content type is judged first, then syntax, then shape. A text/plain request with good JSON
// gets 415, an unclosed object 400 for syntax, and a number for `url` 400 for shape.
TEST(ApiLayersTest, JsonBadRequestAnswersInItsOrder) {
  Routes routes;
  TestApi api(loopback_config(), routes.router);
  const std::string json = "Content-Type: application/json\r\n";
  // `answer` is the whole expected body: the error JSON for a refusal, or the echoed url for a
  // 200. The cases also pin less obvious rules: an array of one string is read as the url, two
  // elements count as a syntax error, and text after a complete object is ignored.
  struct Case {
    std::string headers, body;
    int status;
    std::string answer;
  } cases[] = {
      {"Content-Type: text/plain\r\n", R"({"url":"http://a"})", 415,
       R"({"error":"Content-Type header is required for JSON requests"})"},
      {"", R"({"url":"http://a"})", 415, R"({"error":"Content-Type header is required for JSON requests"})"},
      {"Content-Type: application/jsonx\r\n", "{}", 415,
       R"({"error":"Content-Type header is required for JSON requests"})"},
      {"Content-Type: application/json; charset=utf-8\r\n", "", 400, R"({"error":"Malformed JSON syntax"})"},
      {json, R"({"url": "http://a")", 400, R"({"error":"Malformed JSON syntax"})"},
      {json, R"({"url": 5})", 400, R"({"error":"Failed to set manifest: Invalid manifest format"})"},
      {json, R"({"url":"a","url":"b"})", 400, R"({"error":"Failed to set manifest: Invalid manifest format"})"},
      {json, R"({"other":[1,2],"url":"http://a"})", 200, "http://a"},
      {json, R"(["http://b"])", 200, "http://b"},
      {json, R"([])", 400, R"({"error":"Failed to set manifest: Invalid manifest format"})"},
      {json, R"(["a","b"])", 400, R"({"error":"Malformed JSON syntax"})"},
      {json, R"("http://a")", 400, R"({"error":"Failed to set manifest: Invalid manifest format"})"},
      {json, R"({"url":"http://c"} trailing {)", 200, "http://c"},
      {"Content-Type: Application/Merge-Patch+JSON\r\n", R"({"url":"http://d"})", 200, "http://d"},
  };
  for (const auto& c : cases) {
    auto r = api.request("POST", "/url", c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.headers << c.body;
    EXPECT_EQ(r.body, c.answer) << c.headers << c.body;
    // The error object must not carry a `details` member.
    EXPECT_EQ(r.body.find("details"), std::string::npos);
  }
}

// The same oversized body gives 400 with JSON from one reader and 413 with plain text from the
// other, so the two must not be merged.
TEST(ApiLayersTest, BodiesOverTheLimitGetEachReadersAnswer) {
  Routes routes;
  TestApi api(loopback_config(), routes.router);
  // 20 MiB of blanks, twice the 10 MiB limit.
  const std::string big(20 << 20, ' ');
  auto json = api.request("POST", "/url", "Content-Type: application/json\r\n", big);
  EXPECT_EQ(json.status, 400);
  EXPECT_EQ(json.body, R"({"error":"Invalid JSON request"})");
  auto plain = api.request("POST", "/plain", "Content-Type: application/json\r\n", big);
  EXPECT_EQ(plain.status, 413);
  EXPECT_EQ(plain.body, "Failed to buffer the request body: length limit exceeded");
  // Just at the limit the body is read.
  std::string at_limit = R"({"path":"/m.json"})";
  // Padding with blanks keeps the JSON valid while making the body exactly 10,485,760 bytes, the
  // largest size accepted.
  at_limit.resize(kBodyLimit, ' ');
  EXPECT_EQ(api.request("POST", "/plain", "Content-Type: application/json\r\n", at_limit).body, "/m.json");

  auto wrong_type = api.request("POST", "/plain", "Content-Type: text/plain\r\n", "{}");
  EXPECT_EQ(wrong_type.status, 415);
  EXPECT_EQ(wrong_type.body, "Expected request with `Content-Type: application/json`");
  auto syntax = api.request("POST", "/plain", "Content-Type: application/json\r\n", "{");
  EXPECT_EQ(syntax.status, 400);
  EXPECT_TRUE(syntax.body.starts_with("Failed to parse the request body as JSON: ")) << syntax.body;
  auto shape = api.request("POST", "/plain", "Content-Type: application/json\r\n", R"({"path":1})");
  EXPECT_EQ(shape.status, 422);
  EXPECT_TRUE(shape.body.starts_with("Failed to deserialize the JSON body into the target type: ")) << shape.body;
}

// Both readers take unsigned 64-bit numbers and name the first problem in plain text. Unknown
// fields such as `page=abc` are skipped without a look at their value, while a known field given
// twice is an error.
TEST(ApiLayersTest, QueryReaders) {
  Routes routes;
  TestApi api(loopback_config(), routes.router);
  const std::string prefix = "Failed to deserialize query string: ";
  // The limits are tested at the edge: 18446744073709551615 is the largest 64-bit value and
  // passes, and one more is too large. An encoded plus, %2B5, reads as 5, but a bare plus becomes
  // a blank and fails.
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/page", 200, "999/999"},
      {"/page?limit=10&offset=%2B5", 200, "10/5"},
      {"/page?page=abc&limit=+3", 400, prefix + "invalid digit found in string"},  // "+" is a blank
      {"/page?page=abc&limit=%2B3", 200, "3/999"},
      {"/page?limit=-1", 400, prefix + "invalid digit found in string"},
      {"/page?limit=", 400, prefix + "cannot parse integer from empty string"},
      {"/page?offset", 400, prefix + "cannot parse integer from empty string"},
      {"/page?limit=18446744073709551616", 400, prefix + "number too large to fit in target type"},
      {"/page?limit=18446744073709551615", 200, "18446744073709551615/999"},
      {"/page?limit=10&limit=20", 400, prefix + "duplicate field `limit`"},
      {"/logs?lines=7&&x", 200, "7"},
      {"/logs?lines=1e3", 400, prefix + "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = api.request("GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    if (r.status == 400) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

// These requests go out over raw sockets, since neither is a well-formed request of ordinary size.
TEST(ApiLayersTest, OversizedHeadsAndMalformedRequests) {
  Routes routes;
  TestApi api(loopback_config(), routes.router);
  testing::Connection huge(api.port());
  // The padding header alone is 1 MiB, which must end in a 431 answer.
  huge.send("GET /livez HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(1 << 20, 'a') + "\r\n\r\n");
  EXPECT_EQ(huge.read_response().status, 431);
  testing::Connection garbage(api.port());
  garbage.send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(garbage.read_response().status, 400);
}

// Three kinds of client hold connections open: one that sends its head a byte at a time, many that
// send nothing, and one that stops halfway. The server must keep answering others and still stop
// in bounded time.
TEST(ApiLayersTest, SlowAndIdleClientsCannotHoldTheServer) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // A process may raise its soft descriptor limit up to the hard one without privileges.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // Client and server share this process, so each connection costs two descriptors: 1000 need
  // about 2000, which leaves room below 2600. With a lower limit 200 connections are used.
  const std::size_t idle_count = limit.rlim_cur > 2600 ? 1000 : 200;

  Routes routes;
  ApiServerConfig config = loopback_config();
  config.header_timeout = 500ms;
  config.drain_limit = 1s;
  auto api = std::make_unique<TestApi>(config, routes.router);

  // One byte at a time: the head never completes within the head time-out.
  testing::Connection slow(api->port());
  const std::string head = "GET /livez HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  bool closed = false;
  // Leaving off the last two bytes withholds the blank line that ends the head. The remaining 38
  // bytes at 50 ms each take about 1.9 s, well past the 500 ms head time-out.
  for (std::size_t i = 0; i < head.size() - 2 && !closed; ++i) {
    closed = !slow.send(head.substr(i, 1));
    std::this_thread::sleep_for(50ms);
  }
  std::string rest;
  // The close may show as a failed send or only as the end of the stream, so either one passes.
  EXPECT_TRUE(closed || slow.read_to_end(rest));

  std::vector<std::unique_ptr<testing::Connection>> idle;
  // Kept in the vector so that the sockets stay open until the test ends.
  for (std::size_t i = 0; i < idle_count; ++i) idle.push_back(std::make_unique<testing::Connection>(api->port()));
  testing::Connection half(api->port());  // a head begun, never ended
  half.send("GET /livez HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  // The server still answers.
  EXPECT_EQ(api->request("GET", "/page?limit=1").body, "1/999");

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(api->stop());
  // The drain limit is 1 s; the wide bound leaves room for a slow machine but still catches a stop
  // that waits for the clients.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  std::string ignored;
  // Reaching the end of the stream shows that the server closed these connections itself, as the
  // clients never did.
  EXPECT_TRUE(half.read_to_end(ignored));
  EXPECT_TRUE(idle.front()->read_to_end(ignored));
}

// Runs curl, which must be installed with HTTP/2 support. Prior knowledge means it speaks HTTP/2
// from the first byte, without an upgrade from HTTP/1.1.
TEST(ApiLayersTest, ServesHttp2ByPriorKnowledge) {
  Routes routes;
  TestApi api(loopback_config(), routes.router);
  // The output is body, protocol version and status joined by bars, so "4/999|2|200" checks all
  // three in one comparison.
  const std::string base = "curl -s --max-time 5 --http2-prior-knowledge -o - -w '|%{http_version}|%{http_code}' ";
  const std::string port = std::to_string(api.port());
  EXPECT_EQ(http_server::testing::run_command(base + "'http://127.0.0.1:" + port + "/page?limit=4'"), "4/999|2|200");
  EXPECT_EQ(http_server::testing::run_command(base +
                                              "-H 'Content-Type: application/json' --data '[\"http://h2\"]' "
                                              "'http://127.0.0.1:" +
                                              port + "/url'"),
            "http://h2|2|200");
  // Nothing stands before the first bar because the guard's 403 has an empty body; the Host rule
  // holds over HTTP/2 too.
  EXPECT_EQ(http_server::testing::run_command(base + "-H 'Host: evil.example' 'http://127.0.0.1:" + port + "/page'"),
            "|2|403");
}

}  // namespace
}  // namespace corvane::api
