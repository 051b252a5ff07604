// Every status code the control API answers with, each from a real request over HTTP on 127.0.0.1
// to the real route table over a real Orchestrator whose binary services come from archives served
// on 127.0.0.1. One table: the code, the request, and the form of the answer's body.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/api_route_fixture.h"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;
using testing_util::eventually;

constexpr const char* kKey = "X-API-Key: status-codes-key\r\n";

enum class Form { Empty, Json, Text };

struct Case {
  int status;
  std::string method;
  std::string target;
  std::string headers = kKey;
  std::string body = {};
  Form form = Form::Json;
  std::string text = {};   // the JSON "error" or the plain text starts with it
  std::string allow = {};  // the Allow header of a 405
};

class StatusCodesTest : public api::testing::ApiRouteFixture {
 protected:
  StatusCodesTest() {
    serve("web.tar.gz", "#!/bin/sh\necho $$ > pid.txt\nexec sleep 300\n");
    serve("stubborn.tar.gz", "#!/bin/sh\necho $$ > pid.txt\ntrap '' TERM\nwhile :; do sleep 0.1; done\n");
    // An archive without the service's binary: its start fails once the download is done.
    const auto archive = archives_.path() / "broken.tar.gz";
    corvane::testing::build_archive(archive, "tar.gz", {{"readme.txt", "file", "no binary here\n", 0644}});
    server_.set("/broken.tar.gz", corvane::testing::TestResponse{.body = corvane::testing::read_file(archive)});
  }

  static ApiServerConfig keyed(std::chrono::milliseconds request_timeout) {
    ApiServerConfig config = api::testing::loopback_config();
    config.api_key = "status-codes-key";
    config.request_timeout = request_timeout;
    return config;
  }
  // POSTs start until the answer is no longer about the download it set going; gives that answer.
  http_server::testing::RawResponse start_after_download(api::testing::TestApi& api, const std::string& name) {
    http_server::testing::RawResponse last;
    eventually([&] {
      last = api.request("POST", "/api/services/" + name + "/start", kKey);
      return last.body.find("Download") == std::string::npos;
    });
    return last;
  }

  static void expect_answer(const http_server::testing::RawResponse& r, const Case& c) {
    const std::string what = c.method + " " + c.target;
    EXPECT_EQ(r.status, c.status) << what << ": " << r.body;
    EXPECT_EQ(r.header("allow"), c.allow) << what;
    switch (c.form) {
      case Form::Empty:
        EXPECT_EQ(r.body, "") << what;
        EXPECT_FALSE(r.has("content-type")) << what;
        break;
      case Form::Json: {
        EXPECT_EQ(r.header("content-type"), "application/json") << what;
        if (c.text.empty()) break;
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        ASSERT_TRUE(body.is_object() && body.contains("error")) << what << ": " << r.body;
        EXPECT_TRUE(body["error"].get<std::string>().starts_with(c.text)) << what << ": " << r.body;
        EXPECT_FALSE(body.contains("details")) << what;
        break;
      }
      case Form::Text:
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << what;
        EXPECT_TRUE(r.body.starts_with(c.text)) << what << ": " << r.body;
        break;
    }
  }
};

TEST_F(StatusCodesTest, EveryCodeFromARealRequest) {
  auto api = serve_api(keyed(30s));
  auto impatient = serve_api(keyed(300ms));  // the same routes, answering 408 sooner
  const std::string services = service("web", "web.tar.gz") + "," + service("idle", "web.tar.gz") + "," +
                               service("stubborn", "stubborn.tar.gz") + "," + service("broken", "broken.tar.gz") + "," +
                               service("estate-broken", "broken.tar.gz");
  ASSERT_TRUE(run(orchestrator().set_manifest(manifest_of("1", services))));
  for (const char* name : {"web", "stubborn"}) {
    ASSERT_EQ(start_after_download(*api, name).status, 204) << name;
    remember(body_of(api->request("GET", std::string("/api/services/") + name, kKey))["status"]["pid"]);
  }
  for (const char* name : {"broken", "estate-broken"}) (void)start_after_download(*api, name);

  const std::string json_key = std::string(kKey) + "Content-Type: application/json\r\n";
  const std::string repeat = testing_util::manifest_text("1", services);
  const std::string big(20 << 20, ' ');

  // The orchestrator itself was never started: its probes answer 503; a refresh has no source (500);
  // web and stubborn run, so the data directory is not reset (409).
  const std::vector<Case> cases = {
      {200, "GET", "/api/services"},
      {200, "GET", "/api/services/web", kKey, {}, Form::Json},
      {204, "POST", "/api/services/idle/stop", kKey, {}, Form::Empty},
      {400, "GET", "/api/services?limit=abc", kKey, {}, Form::Text, "Failed to deserialize query string: "},
      {400, "GET", "/api/services/%FF", kKey, {}, Form::Text, "Invalid URL: "},
      {401, "GET", "/api/services", "", {}, Form::Empty},
      {401, "GET", "/api/services", "X-API-Key: status-codes-kez\r\n", {}, Form::Empty},
      {404, "GET", "/api/nowhere", kKey, {}, Form::Empty},
      {404, "GET", "/api/services/ghost", kKey, {}, Form::Json, "Service 'ghost' not found"},
      {405, "DELETE", "/api/services", kKey, {}, Form::Empty, {}, "GET,HEAD"},
      {409, "POST", "/api/services/web/start", kKey, {}, Form::Json, "Service 'web' cannot be started: "},
      {422, "POST", "/api/services/broken/start", kKey, {}, Form::Json, "Service 'broken' cannot be started: "},
      // The same failure, with a name that holds "state" and stands in the cache paths of the text.
      {422,
       "POST",
       "/api/services/estate-broken/start",
       kKey,
       {},
       Form::Json,
       "Service 'estate-broken' cannot be started: "},
      {200, "POST", "/api/manifest", json_key, repeat, Form::Json},  // a version the history holds
      {201, "POST", "/api/manifest", json_key, testing_util::manifest_text("2", services), Form::Json},
      {400, "POST", "/api/manifest", json_key, "{", Form::Json, "Malformed JSON syntax"},
      {400, "POST", "/api/manifest", json_key, big, Form::Json, "Invalid JSON request"},
      {400, "POST", "/api/manifest/file", json_key, R"({"path":"/nonexistent/manifest.yaml"})", Form::Json},
      {415, "POST", "/api/manifest", std::string(kKey) + "Content-Type: text/plain\r\n", repeat, Form::Json,
       "Content-Type header is required for JSON requests"},
      {404, "GET", "/api/services/overrides", kKey, {}, Form::Json, "No service overrides found"},
      {413, "POST", "/api/services/overrides", json_key, big, Form::Text,
       "Failed to buffer the request body: length limit exceeded"},
      {415, "POST", "/api/services/overrides", kKey, "{}", Form::Text,
       "Expected request with `Content-Type: application/json`"},
      {422, "POST", "/api/services/overrides", json_key, R"({"api":{"args":"-v"}})", Form::Text,
       "Failed to deserialize the JSON body into the target type: "},
      {422, "POST", "/api/services/idle/healthcheck", kKey, {}, Form::Json, "Service 'idle' is not running"},
      {409,
       "POST",
       "/api/orchestrator/reset_data",
       kKey,
       {},
       Form::Json,
       "Failed to reset data: State error: Cannot reset data while services are running: "},
      {500, "POST", "/api/manifest/refresh", kKey, {}, Form::Json, "Failed to refresh manifest: "},
      {503, "GET", "/readyz", kKey, {}, Form::Text, "orchestrator not running"},
      {503, "GET", "/livez", kKey, {}, Form::Text, "not alive"},
  };
  for (const Case& c : cases) expect_answer(api->request(c.method, c.target, c.headers, c.body), c);

  // The service ignores TERM, so its stop outlasts the 300 ms: 408, and the stop goes on.
  expect_answer(impatient->request("POST", "/api/services/stubborn/stop", kKey),
                {408, "POST", "/api/services/stubborn/stop", kKey, {}, Form::Empty});
  EXPECT_TRUE(eventually([&] {
    auto r = api->request("GET", "/api/services/stubborn", kKey);
    return r.status == 200 && body_of(r)["status"]["state"] == "Stopped";
  }));
}

}  // namespace
}  // namespace corvane::api
