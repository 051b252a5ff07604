// The control API server over real loopback sockets: start and end, probes, the route table's own
// answers, the key check, the cross-origin rules and the checks against other web pages.
#include "api/api_server.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "api/api_test_util.h"
#include "http_server/h2_session.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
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

// A client that writes its whole request before it reads (not curl, which reads as it sends) gets
// the refusal of a body past the limit or of the wrong type, not a reset.
TEST(ApiServerTest, AClientThatSendsItsWholeBodyFirstReadsTheRefusal) {
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  const std::string body(std::size_t{11} << 20, 'x');
  struct Case {
    const char* target;
    const char* type;
    int status;
  };
  const Case cases[] = {
      {"/api/manifest", "application/json", 400},           {"/api/manifest/url", "application/json", 400},
      {"/api/services/overrides", "application/json", 413}, {"/api/manifest", "text/plain", 415},
      {"/api/services/overrides", "text/plain", 415},
  };
  for (const Case& c : cases) {
    testing::Connection conn(api.port(), TestApi::kRequestWaitMs);
    EXPECT_TRUE(conn.send_paced(std::string("POST ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                                c.type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body))
        << c.target << " " << c.type << ": the server reset the connection";
    auto r = conn.read_response();
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.type;
    EXPECT_FALSE(r.body.empty()) << c.target << " " << c.type;
  }
  EXPECT_EQ(api.request("GET", "/livez").status, 200);
}

// Any web page in the user's browser could drive a keyless API that allows every origin.
TEST(ApiServerTest, RefusesToAllowEveryOriginWithoutAKey) {
  struct Case {
    std::optional<std::string> origins;
    std::optional<std::string> key;
    bool refused;
  };
  const Case cases[] = {
      {"*", std::nullopt, true},
      {"http://127.0.0.1:4000, * ", std::nullopt, true},
      {"*", "a-key", false},
      {"http://127.0.0.1:4000", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ApiServerConfig config = loopback_config();
    config.allowed_origins = c.origins;
    config.api_key = c.key;
    Status fit = check_config(config);
    EXPECT_EQ(!fit, c.refused) << c.origins.value_or("(absent)");
    if (!fit) {
      EXPECT_EQ(fit.error().to_string(), "Configuration error: Allowing every origin (\"*\") requires an API key");
    }
  }
}

TEST(ApiServerTest, RefusesAnEmptyKeyEveryOriginWithoutAKeyAndATakenPortBeforeLogging) {
  log::CaptureSink sink;
  ApiServerConfig empty_key = loopback_config();
  empty_key.api_key = "";
  ApiServerConfig every_origin = loopback_config();
  every_origin.allowed_origins = "*";
  const std::pair<ApiServerConfig, std::string> unfit[] = {
      {empty_key, "Configuration error: API key must not be empty"},
      {every_origin, "Configuration error: Allowing every origin (\"*\") requires an API key"},
  };
  for (const auto& [config, text] : unfit) {
    TestApi refused(config, std::make_shared<FakeOrchestrator>());
    auto status = refused.ended();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(), text);
  }
  EXPECT_FALSE(sink.contains_text("Starting Corvane API server"));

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
  config.api_key = "a-key";  // every origin is allowed only with a key
  TestApi any(config, std::make_shared<FakeOrchestrator>());
  auto r = any.request("GET", "/livez", "Origin: http://anywhere.test\r\nX-API-Key: a-key\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(any.request("OPTIONS", "/x", "Origin: http://anywhere.test\r\n").header("access-control-allow-origin"),
            "*");
}

TEST(ApiServerTest, HostMustNameALoopbackAddress) {
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:7333", 200},
      {"localhost", 200},
      {"LOCALHOST:80", 200},
      {"[::1]:7340", 200},
      {"127.1.2.3", 200},
      {"evil.example:7333", 403},
      {"localhost.evil.example", 403},
      {"10.0.0.1:7333", 403},
      {"127.0.0.1:x", 403},
      {"[::1", 403},
      {"", 403},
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
      {"http://localhost/livez?x=1", 200},        {"http://evil.example/livez", 403},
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
  const std::string start =
      "POST /api/manifest HTTP/1.1\r\nContent-Type: application/json\r\n"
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

using http_server::testing::run_command;
using testing::Connection;
using testing::RawResponse;

constexpr std::string_view kJson = "Content-Type: application/json\r\n";
constexpr std::string_view kBusy =
    R"({"error":"Server busy: too many request bodies are being received, try again later"})";

// A JSON object of exactly `size` bytes (spaces before its closing brace).
std::string json_of_size(std::size_t size) {
  std::string text(size, ' ');
  text.front() = '{';
  text.back() = '}';
  return text;
}

// The status and body of a POST of `body` to the overrides route by curl, over HTTP/1.1 or HTTP/2.
std::string curl_post(std::uint16_t port, const std::string& body_file, bool h2) {
  // Over HTTP/1.1 curl asks for 100-continue and so sends no body that the server refuses.
  return run_command(std::string("curl -s ") + (h2 ? "--http2-prior-knowledge " : "") +
                     "-H 'Content-Type: application/json' --data-binary @" + body_file + " -w ' %{http_code}' " +
                     "http://127.0.0.1:" + std::to_string(port) + "/api/services/overrides");
}

// Request bodies being received share one budget: a body that would pass it is answered 503 with
// an ErrorResponse (not 413: it is within the body limit, and the same request succeeds once
// the bodies before it are done), and a finished body gives its bytes back.
TEST(ApiServerTest, BodiesShareABudgetInAll) {
  ApiServerConfig config = loopback_config();
  config.body_budget_total = 64 << 10;
  TestApi api(config, std::make_shared<FakeOrchestrator>());
  // The holder keeps most of the budget while its body is not all there. Its connection and the
  // next one are served at once, so the next one may take its share first: then the holder is the
  // one refused, and both are tried again.
  std::optional<Connection> holder;
  RawResponse refused;
  ASSERT_TRUE(corvane::testing::eventually([&] {
    holder.emplace(api.port());
    holder->send("POST /api/services/overrides HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kJson) +
                 "Content-Length: 60000\r\n\r\n{");
    // Refused from its head on: the body is never read (and so not sent here).
    Connection c(api.port(), 1000);
    c.send("POST /api/services/overrides HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kJson) +
           "Content-Length: 10000\r\n\r\n");
    refused = c.read_response();
    return refused.status == 503;
  }));
  EXPECT_EQ(refused.header("content-type"), "application/json");
  EXPECT_EQ(refused.body, kBusy);

  ASSERT_TRUE(holder->send(json_of_size(60000).substr(1)));
  EXPECT_EQ(holder->read_response().status, 204);
  EXPECT_TRUE(corvane::testing::eventually(
      [&] { return api.request("POST", "/api/services/overrides", kJson, json_of_size(10000)).status == 204; }));
}

// Each connection has its own share of the budget, over both protocols.
TEST(ApiServerTest, BodiesShareABudgetPerConnection) {
  ApiServerConfig config = loopback_config();
  config.body_budget_per_connection = 16 << 10;
  TestApi api(config, std::make_shared<FakeOrchestrator>());
  corvane::testing::TempDir dir;
  const std::string large = (dir.path() / "large.json").string();
  const std::string small = (dir.path() / "small.json").string();
  corvane::testing::write_file(large, json_of_size(20000));
  corvane::testing::write_file(small, json_of_size(10000));
  for (bool h2 : {false, true}) {
    SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
    EXPECT_EQ(curl_post(api.port(), large, h2), std::string(kBusy) + " 503");
    EXPECT_EQ(curl_post(api.port(), small, h2), " 204");
  }
}

// The API lets a client open few HTTP/2 streams at once: each may carry a body of 10 MiB.
TEST(ApiServerTest, FewConcurrentHttp2Streams) {
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  Connection c(api.port());
  ASSERT_TRUE(c.send(std::string(http_server::kH2Preface) + std::string("\0\0\0\4\0\0\0\0\0", 9)));
  std::string got;  // the server's SETTINGS frame comes first
  const auto size = [&] {
    return got.size() < 9 ? std::size_t{0}
                          : (static_cast<unsigned char>(got[0]) << 16) | (static_cast<unsigned char>(got[1]) << 8) |
                                static_cast<unsigned char>(got[2]);
  };
  char buf[4096];
  for (ssize_t n = 1; n > 0 && (got.size() < 9 || got.size() < 9 + size());) {
    n = ::recv(c.fd(), buf, sizeof buf, 0);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_GE(got.size(), 9 + size());
  ASSERT_EQ(got[3], '\4');  // SETTINGS
  std::optional<std::uint32_t> streams;
  for (std::size_t at = 9; at + 6 <= 9 + size(); at += 6) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(got[at + i]));
    };
    if (((byte(0) << 8) | byte(1)) == 3) streams = (byte(2) << 24) | (byte(3) << 16) | (byte(4) << 8) | byte(5);
  }
  EXPECT_EQ(streams, 16u);
}

// The server's own origin (a page it served, such as the reference page, sending its requests
// back) is served like a request without Origin: any loopback name with the server's port.
TEST(ApiServerTest, ServesItsOwnOrigin) {
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  const std::string port = std::to_string(api.port());
  const std::string other = std::to_string(api.port() == 65535 ? 65534 : api.port() + 1);
  struct Case {
    std::string origin;
    int status;
  } cases[] = {
      {"http://127.0.0.1:" + port, 204},       {"http://localhost:" + port, 204},  {"http://[::1]:" + port, 204},
      {"http://127.0.0.1:" + other, 403},      {"https://127.0.0.1:" + port, 403}, {"http://127.0.0.1", 403},
      {"http://127.0.0.1:" + port + "/", 403}, {"http://127.0.0.1:0" + port, 403}, {"http://evil.example:" + port, 403},
      {"http://user@127.0.0.1:" + port, 403},
  };
  for (const Case& c : cases) {
    auto r = api.request("POST", "/api/orchestrator/start", "Origin: " + c.origin + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.origin;
  }
}

// Runs a shell command and gives its standard output.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// A program of another user on this machine reaches loopback too: its connections get 403, every
// request of them, and one log line for that user; the server's own user is served.
TEST(ApiServerTest, RefusesConnectionsOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
  log::CaptureSink sink;
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  const std::string url = "http://127.0.0.1:" + std::to_string(api.port()) + "/livez";
  // Two requests on one connection, twice.
  const std::string curl = "curl -s -o /dev/null -o /dev/null -w '%{http_code} ' " + url + " " + url;
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups " + curl;
  EXPECT_EQ(output_of(as_nobody), "403 403 ");
  EXPECT_EQ(output_of(as_nobody), "403 403 ");
  EXPECT_EQ(output_of(curl), "200 200 ");
  const auto events = sink.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const log::Event& e) {
                            return e.level == log::Level::Warn &&
                                   e.message.starts_with("Refused API connection from 127.0.0.1:") &&
                                   e.message.ends_with(": its socket belongs to user 65534");
                          }),
            1);
}

// The first IPv4 address of this machine that is not a loopback one (of an interface that is up).
std::optional<std::string> local_non_loopback_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (const ifaddrs* at = list; at != nullptr && !found; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    if ((at->ifa_flags & IFF_UP) == 0 || (at->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
    found = boost::asio::ip::address_v4(ntohl(address->sin_addr.s_addr)).to_string();
  }
  ::freeifaddrs(list);
  return found;
}

// A program of another user may connect to the loopback listener from any address of this machine
// (another loopback address, the LAN address): wherever it comes from, its socket decides.
TEST(ApiServerTest, RefusesOtherUsersFromEveryLocalAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  const std::string url = "http://127.0.0.1:" + std::to_string(api.port()) + "/api/services";
  auto status_from = [&](const std::string& source, bool as_nobody) {
    const std::string curl = "curl -s -o /dev/null -w '%{http_code}' --interface " + source + " " + url;
    return output_of(as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " + curl : curl);
  };
  EXPECT_EQ(status_from("127.0.0.2", true), "403");
  EXPECT_EQ(status_from("127.0.0.2", false), "200");
  const auto lan = local_non_loopback_address();
  if (!lan) GTEST_SKIP() << "this machine has no address but loopback ones";
  EXPECT_EQ(status_from(*lan, true), "403") << "from " << *lan;
  EXPECT_EQ(status_from(*lan, false), "200") << "from " << *lan;
}

// A client that asks for `target` and reads nothing of its answer; its receive buffer is small, so
// that a large answer soon waits for it.
class SilentClient {
 public:
  SilentClient(std::uint16_t port, std::string_view target) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const timeval wait{TestApi::kRequestWaitMs / 1000, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    sent_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~SilentClient() { ::close(fd_); }
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;

  bool sent() const { return sent_; }
  bool answer_begun() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  // Reads on until the server closes: the bytes that came; nullopt when it is not closed in time.
  std::optional<std::size_t> read_until_closed() {
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return total;
      if (n < 0) return errno == ECONNRESET ? std::optional(total) : std::nullopt;
      total += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  bool sent_ = false;
};

// Clients that ask for the reference page and never read it fill the connection cap: the probes
// are still answered, and the client stalled longest is closed to make room as an idle one is.
TEST(ApiServerTest, ProbesAnswerWhileClientsThatReadNothingFillTheCap) {
  ApiServerConfig config = loopback_config();
  config.connection_limit = 4;
  TestApi api(config, std::make_shared<FakeOrchestrator>());
  const std::size_t page = api.request("GET", "/api/docs").body.size();  // made once, here
  ASSERT_GT(page, std::size_t{1} << 20);
  std::vector<std::unique_ptr<SilentClient>> silent;
  for (std::size_t i = 0; i < config.connection_limit; ++i) {
    silent.push_back(std::make_unique<SilentClient>(api.port(), "/api/docs"));
    ASSERT_TRUE(silent.back()->sent());
    // One after another, so that the first one's answer waits longest.
    ASSERT_TRUE(corvane::testing::eventually([&] { return silent.back()->answer_begun(); }));
  }
  for (int round = 0; round < 3; ++round) {
    for (const char* probe : {"/livez", "/readyz"}) EXPECT_EQ(api.request("GET", probe).status, 200) << probe;
  }
  const auto got = silent.front()->read_until_closed();
  ASSERT_TRUE(got.has_value());
  EXPECT_LT(*got, page);
}

// An orchestrator whose service list answers only once released.
class SlowListOrchestrator : public FakeOrchestrator {
 public:
  boost::asio::awaitable<std::vector<ServiceInstance>> list_services() override {
    ++waiting;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!released) {
      timer.expires_after(10ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return std::vector<ServiceInstance>{};
  }
  std::atomic<bool> released{false};
  std::atomic<int> waiting{0};
};

// A cap full of requests being answered leaves the probes (the desktop's read of the status among
// them) answered on connections past it; any other request there gets 503 with the reason.
TEST(ApiServerTest, ProbesAnswerWhileRequestsInProgressFillTheCap) {
  ApiServerConfig config = loopback_config();
  config.connection_limit = 2;
  auto orchestrator = std::make_shared<SlowListOrchestrator>();
  TestApi api(config, orchestrator);
  std::vector<std::unique_ptr<Connection>> busy;
  // Released however the test ends, so that a failed wait below never leaves the server's
  // shutdown waiting for the lists.
  const std::unique_ptr<SlowListOrchestrator, void (*)(SlowListOrchestrator*)> release(
      orchestrator.get(), [](SlowListOrchestrator* o) { o->released = true; });
  for (std::size_t i = 0; i < config.connection_limit; ++i) {
    busy.push_back(std::make_unique<Connection>(api.port(), TestApi::kRequestWaitMs));
    ASSERT_TRUE(busy.back()->send("GET /api/services HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  ASSERT_TRUE(corvane::testing::eventually([&] { return orchestrator->waiting == 2; }, std::chrono::seconds(30)));
  for (const char* probe : {"/livez", "/readyz", "/api/orchestrator/status"}) {
    EXPECT_EQ(api.request("GET", probe).status, 200) << probe;
  }
  auto refused = api.request("GET", "/api/services");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"error":"Server busy: too many connections are open, try again later"})");
  orchestrator->released = true;
  for (auto& c : busy) EXPECT_EQ(c->read_response().status, 200);
}

}  // namespace
}  // namespace corvane::api
