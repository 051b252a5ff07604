// The route table's matching rules, driven straight through Router::dispatch.
#include "api/router.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

namespace corvane::api {
namespace {

namespace asio = boost::asio;

// The answer is the route's own name with each path parameter added after a "|", so one string
// shows which route won and what was decoded: "get|a/b" is the route "get" with the single
// parameter "a/b".
RouteHandler named(std::string name) {
  return [name](RouteRequest call) -> asio::awaitable<Response> {
    std::string body = name;
    for (const auto& p : call.params) body += "|" + p;
    co_return text_answer(200, body);
  };
}

// Runs one request to its end on a context of its own. The future is read after io.run(), because
// this thread alone drives the context and an earlier get() would wait without end.
Response dispatch(const Router& router, std::string method, std::string target) {
  asio::io_context io;
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  auto done = asio::co_spawn(io, router.dispatch(std::move(request)), asio::use_future);
  io.run();
  return done.get();
}

TEST(RouterTest, MatchesSegmentsWithLiteralsBeforeParameters) {
  Router router;
  router.add("GET", "/api/services", named("list"));
  router.add("GET", "/api/services/:name", named("get"));
  // Added after the ":name" route and still expected to win, so precedence cannot come from the
  // order of the add calls.
  router.add("GET", "/api/services/overrides", named("overrides"));
  router.add("POST", "/api/services/:name/start", named("start"));
  // "/api/services/x" fits this route and ":name" alike; the expected "get|x" shows that the
  // literal in the earlier segment decides.
  router.add("GET", "/api/:kind/x", named("kind"));
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/api/services", 200, "list"},
      {"GET", "/api/services?limit=1", 200, "list"},
      {"GET", "/api/services/overrides", 200, "overrides"},
      {"GET", "/api/services/web", 200, "get|web"},
      {"HEAD", "/api/services/web", 200, "get|web"},
      {"GET", "/api/services/caf%C3%A9%20bar", 200, "get|café bar"},
      {"GET", "/api/services/a%2Fb", 200, "get|a/b"},
      {"GET", "/api/services/100%", 200, "get|100%"},
      {"POST", "/api/services/web/start", 200, "start|web"},
      {"GET", "/api/services/x", 200, "get|x"},
      {"GET", "/api/other/x", 200, "kind|other"},
      {"GET", "/api/services/", 404, ""},
      {"GET", "/api/services/web/", 404, ""},
      {"GET", "/api", 404, ""},
      {"GET", "//api/services", 404, ""},
  };
  for (const auto& c : cases) {
    Response r = dispatch(router, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(std::get<std::string>(r.body), c.body) << c.method << " " << c.target;
  }
  // %C3 opens a two-byte UTF-8 sequence and %28 is "(", no continuation byte, so the decoded
  // segment is not UTF-8. A bare "%" above, by contrast, stays as written.
  Response bad = dispatch(router, "GET", "/api/services/%C3%28");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(std::get<std::string>(bad.body).starts_with("Invalid URL: "));
}

TEST(RouterTest, MethodsOfAPathAndTheAllowHeader) {
  Router router;
  router.add("GET", "/api/manifest", named("get"));
  router.add("POST", "/api/manifest", named("set"));
  router.add("GET", "/api/services/:name", named("one"));
  router.add("GET", "/api/services/overrides", named("overrides"));
  router.add("DELETE", "/api/services/overrides", named("clear"));
  Response r = dispatch(router, "DELETE", "/api/manifest");
  EXPECT_EQ(r.status, 405);
  // HEAD is listed though no route adds it: it comes with GET.
  EXPECT_EQ(*r.headers.find("allow"), "GET,HEAD,POST");
  EXPECT_EQ(std::get<std::string>(r.body), "");
  // The literal path takes the request, so its methods, not the parameter route's, decide.
  EXPECT_EQ(dispatch(router, "DELETE", "/api/services/overrides").status, 200);
  // "web" misses the literal route, so the DELETE of "overrides" is not offered for it.
  Response other = dispatch(router, "DELETE", "/api/services/web");
  EXPECT_EQ(other.status, 405);
  EXPECT_EQ(*other.headers.find("allow"), "GET,HEAD");
}

}  // namespace
}  // namespace corvane::api
