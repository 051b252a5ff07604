// The control API server over real loopback sockets: start and end, probes, the route table's own
// answers, the key check, the cross-origin rules and the checks against other web pages.
#include "api/api_server.h"

#include <gtest/gtest.h>

#include "api/api_test_util.h"
#include "util/log.h"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;
using testing::FakeOrchestrator;
using testing::loopback_config;
using testing::TestApi;

TEST(ApiServerTest, LogsItsStartAndGracefulEnd) {
  log::CaptureSink sink;
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  ASSERT_NE(api.port(), 0);
  EXPECT_EQ(api.request("GET", "/livez").status, 200);
  ASSERT_TRUE(api.stop());
  EXPECT_TRUE(sink.contains(log::Level::Info, "corvane::api::server",
                            "Starting Corvane API server on 127.0.0.1:0 (IPv4/IPv6 with graceful shutdown)"));
  EXPECT_TRUE(sink.contains(log::Level::Warn, "corvane::api::server", "API server shut down gracefully"));
}

TEST(ApiServerTest, RefusesAnEmptyKeyAndATakenPortBeforeLogging) {
  log::CaptureSink sink;
  ApiServerConfig empty_key = loopback_config();
  empty_key.api_key = "";
  TestApi refused(empty_key, std::make_shared<FakeOrchestrator>());
  auto status = refused.ended();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().to_string(), "Configuration error: API key must not be empty");

  TestApi first(loopback_config(), std::make_shared<FakeOrchestrator>());
  ApiServerConfig same = loopback_config();
  same.bind_address.port(first.port());
  TestApi second(same, std::make_shared<FakeOrchestrator>());
  auto taken = second.ended();
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "I/O error: Address already in use");
  EXPECT_FALSE(sink.contains_text("Starting Corvane API server on 127.0.0.1:" + std::to_string(first.port())));
}

TEST(ApiServerTest, ProbesFollowTheOrchestrator) {
  auto orchestrator = std::make_shared<FakeOrchestrator>();
  TestApi api(loopback_config(), orchestrator);
  struct Case {
    bool running, loop_running;
    std::optional<std::chrono::seconds> pass_age;
    int livez;
    std::string livez_body;
    int readyz;
    std::string readyz_body;
  } cases[] = {
      {false, false, std::nullopt, 503, "not alive\n", 503, "orchestrator not running\n"},
      {true, true, std::nullopt, 200, "ok\n", 200, "ok\n"},
      {true, true, 5s, 200, "ok\n", 200, "ok\n"},
      // The refresh loop's task alone does not keep a hung reconciliation loop alive.
      {true, false, 500s, 503, "not alive\n", 503, "no successful reconciliation in 500s\n"},
  };
  for (const auto& c : cases) {
    orchestrator->running = c.running;
    orchestrator->loop_running = c.loop_running;
    orchestrator->set_last_pass(c.pass_age ? std::optional(std::chrono::system_clock::now() - *c.pass_age)
                                           : std::nullopt);
    auto live = api.request("GET", "/livez");
    EXPECT_EQ(live.status, c.livez);
    EXPECT_EQ(live.body, c.livez_body);
    EXPECT_EQ(live.header("content-type"), "text/plain; charset=utf-8");
    auto ready = api.request("GET", "/readyz");
    EXPECT_EQ(ready.status, c.readyz);
    EXPECT_EQ(ready.body, c.readyz_body);
    auto head = api.request("HEAD", "/livez");
    EXPECT_EQ(head.status, c.livez);
    EXPECT_EQ(head.header("content-length"), std::to_string(c.livez_body.size()));
  }
}

TEST(ApiServerTest, RouteTableAnswersOutsideItsRoutes) {
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  struct Case {
    std::string method, target;
    int status;
    std::string allow;
  } cases[] = {
      {"DELETE", "/api/manifest", 405, "GET,HEAD,POST"},
      {"POST", "/livez", 405, "GET,HEAD"},
      {"PUT", "/api/services/overrides", 405, "GET,HEAD,POST,DELETE"},
      {"GET", "/api/services/web/start", 405, "POST"},
      {"GET", "/api/manifest/resolved", 404, ""},
      {"GET", "/api/services/", 404, ""},
      {"GET", "/livez/", 404, ""},
      {"GET", "/", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = api.request(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.header("allow"), c.allow) << c.method << " " << c.target;
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.has("content-type"));
  }
}

TEST(ApiServerTest, ServiceNamesThatAreNotOnePathComponentAreNotFound) {
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  auto slash = api.request("POST", "/api/services/a%2Fb/stop");
  EXPECT_EQ(slash.status, 404);
  EXPECT_EQ(slash.body, R"({"error":"Service 'a/b' not found"})");
  EXPECT_EQ(api.request("GET", "/api/services/%2E%2E").body, R"({"error":"Service '..' not found"})");
  EXPECT_EQ(api.request("GET", "/api/services/../livez").status, 404);
  auto bad = api.request("POST", "/api/services/%FF/start");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(bad.body.starts_with("Invalid URL: ")) << bad.body;
}

TEST(ApiServerTest, KeyCheckGuardsEveryAnswerButPreflights) {
  ApiServerConfig config = loopback_config();
  config.api_key = "s3cret-key";
  TestApi api(config, std::make_shared<FakeOrchestrator>());
  struct Case {
    std::string method, target, headers;
    int status;
  } cases[] = {
      {"GET", "/livez", "", 401},
      {"GET", "/livez", "x-api-key: s3cret-key\r\n", 200},
      {"GET", "/livez", "X-API-Key: s3cret-key!\r\n", 401},
      {"GET", "/livez", "X-API-Key: S3CRET-KEY\r\n", 401},
      {"GET", "/livez", "X-API-Key: wrong\r\nX-API-Key: s3cret-key\r\n", 401},
      {"GET", "/livez", "X-API-Key: s3cret-\xC3\xA9key\r\n", 401},  // not visible ASCII
      {"GET", "/nowhere", "", 401},
      {"GET", "/nowhere", "X-API-Key: s3cret-key\r\n", 404},
      {"POST", "/livez", "", 401},
      {"OPTIONS", "/api/services", "", 200},
  };
  for (const auto& c : cases) {
    auto r = api.request(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.headers;
    if (r.status == 401) {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.has("content-type"));
      EXPECT_FALSE(r.has("www-authenticate"));
    }
  }
}

TEST(ApiServerTest, CrossOriginRulesWithTheDefaultOrigin) {
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  const std::string own = std::string("Origin: ") + kDesktopWebViewOrigin + "\r\n";
  auto preflight = api.request("OPTIONS", "/api/services", own + "Access-Control-Request-Method: POST\r\n");
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "GET,POST,DELETE");
  EXPECT_EQ(preflight.header("access-control-allow-headers"), "content-type,authorization,x-api-key");
  EXPECT_EQ(preflight.header("access-control-max-age"), "3600");
  EXPECT_EQ(preflight.header("access-control-allow-origin"), kDesktopWebViewOrigin);
  EXPECT_FALSE(preflight.has("access-control-allow-credentials"));

  auto get = api.request("GET", "/livez", own);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.header("access-control-allow-origin"), kDesktopWebViewOrigin);
  EXPECT_EQ(get.header("vary"), "origin, access-control-request-method, access-control-request-headers");

  auto plain = api.request("GET", "/livez");  // curl, the shell: no Origin
  EXPECT_EQ(plain.status, 200);
  EXPECT_FALSE(plain.has("access-control-allow-origin"));
  EXPECT_EQ(plain.header("vary"), "origin, access-control-request-method, access-control-request-headers");

  // Any other web page: refused, preflight and simple requests alike, before anything runs.
  for (const char* method : {"GET", "POST", "OPTIONS"}) {
    auto foreign = api.request(method, "/api/orchestrator/reset_data", "Origin: http://evil.example\r\n");
    EXPECT_EQ(foreign.status, 403) << method;
    EXPECT_EQ(foreign.body, "");
    EXPECT_FALSE(foreign.has("access-control-allow-origin"));
  }
  EXPECT_EQ(api.request("GET", "/livez", "Origin: null\r\n").status, 403);
}

TEST(ApiServerTest, CrossOriginRulesWithAConfiguredList) {
  ApiServerConfig config = loopback_config();
  config.allowed_origins = " http://a.test ,\thttp://b.test , http://c\x01.test";
  TestApi listed(config, std::make_shared<FakeOrchestrator>());
  for (const char* origin : {"http://a.test", "http://b.test"}) {
    auto r = listed.request("GET", "/livez", std::string("Origin: ") + origin + "\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("access-control-allow-origin"), origin);
  }
  EXPECT_EQ(listed.request("GET", "/livez", "Origin: http://c\x01.test\r\n").status, 400);  // not even a header
  EXPECT_EQ(listed.request("GET", "/livez", "Origin: http://A.test\r\n").status, 403);
  EXPECT_EQ(listed.request("GET", "/livez", std::string("Origin: ") + kDesktopWebViewOrigin + "\r\n").status, 403);

  config.allowed_origins = "*";
  TestApi any(config, std::make_shared<FakeOrchestrator>());
  auto r = any.request("GET", "/livez", "Origin: http://anywhere.test\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(any.request("OPTIONS", "/x", "Origin: http://anywhere.test\r\n").header("access-control-allow-origin"), "*");
}

TEST(ApiServerTest, HostMustNameALoopbackAddress) {
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:7333", 200}, {"localhost", 200},          {"LOCALHOST:80", 200},      {"[::1]:7340", 200},
      {"127.1.2.3", 200},      {"evil.example:7333", 403}, {"localhost.evil.example", 403},
      {"10.0.0.1:7333", 403},  {"127.0.0.1:x", 403},       {"[::1", 403},              {"", 403},
  };
  for (const auto& c : cases) {
    testing::Connection conn(api.port());
    conn.send("GET /livez HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(conn.read_response().status, c.status) << c.host;
  }
  testing::Connection no_host(api.port());
  no_host.send("GET /livez HTTP/1.0\r\n\r\n");
  EXPECT_EQ(no_host.read_response().status, 403);

  // An absolute-form target names the host the request is for: its authority is judged too.
  const Case targets[] = {
      {"http://127.0.0.1:7333/livez", 200},       {"HTTP://[::1]/livez", 200},
      {"http://localhost/livez?x=1", 200},           {"http://evil.example/livez", 403},
      {"http://evil.example:7333?x=/livez", 403}, {"http://127.0.0.1@evil.example/livez", 403},
      {"ftp://evil.example/livez", 403},
  };
  for (const auto& c : targets) {
    testing::Connection conn(api.port());
    conn.send("GET " + c.host + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(conn.read_response().status, c.status) << c.host;
  }
}

// A request that waits for 100 (Continue) is refused on its head by the key check and the Host
// rule, without 100 and without its body; one that passes them gets 100 and is served.
TEST(ApiServerTest, AnswersContinueOnlyToRequestsThatPassTheChecks) {
  ApiServerConfig config = loopback_config();
  config.api_key = "s3cret-key";
  TestApi api(config, std::make_shared<FakeOrchestrator>());
  const std::string start = "POST /api/manifest HTTP/1.1\r\nContent-Type: application/json\r\n"
                            "Expect: 100-continue\r\nContent-Length: 8\r\n";
  struct Case {
    std::string headers;
    int status;
  } refused[] = {
      {"Host: 127.0.0.1\r\n", 401},
      {"Host: 127.0.0.1\r\nX-API-Key: wrong\r\n", 401},
      {"Host: evil.example\r\nX-API-Key: s3cret-key\r\n", 403},
  };
  for (const auto& c : refused) {
    testing::Connection conn(api.port());
    ASSERT_TRUE(conn.send(start + c.headers + "\r\n"));
    auto r = conn.read_response();
    EXPECT_EQ(r.status, c.status) << c.headers;
    EXPECT_EQ(r.header("vary"), "origin, access-control-request-method, access-control-request-headers");
    std::string rest;
    EXPECT_TRUE(conn.read_to_end(rest)) << c.headers;
  }
  testing::Connection passes(api.port());
  ASSERT_TRUE(passes.send(start + "Host: 127.0.0.1\r\nX-API-Key: s3cret-key\r\n\r\n"));
  EXPECT_EQ(passes.read_response().status, 100);
  ASSERT_TRUE(passes.send("not json"));
  EXPECT_EQ(passes.read_response().status, 400);
}

}  // namespace
}  // namespace corvane::api
