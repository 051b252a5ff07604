// A real Orchestrator behind a real ApiServer on 127.0.0.1, with binary services whose archives a
// loopback HTTP server hands out. Route tests derive from it, serve the archives they need, set a
// manifest and then talk HTTP to the API.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/api_test_util.h"
#include "api/orchestrator_adapter.h"
#include "orchestrator/orchestrator_fixture.h"
#include "reconciler/controller/archive_fixtures.h"
#include "reconciler/controller/test_http_server.h"
#include "testing/temp_dir.h"

namespace corvane::api::testing {

class ApiRouteFixture : public testing_util::OrchestratorFixture {
 protected:
  // Packs `script` as run.sh into a tar.gz and serves it at /{name}.
  void serve(const std::string& name, const std::string& script) {
    const auto archive = archives_.path() / name;
    corvane::testing::build_archive(archive, "tar.gz", {{"run.sh", "file", script, 0755}});
    server_.set("/" + name, corvane::testing::TestResponse{.body = corvane::testing::read_file(archive)});
  }
  // One manifest entry (JSON) for a binary service from a served archive; `extra` adds fields.
  std::string service(const std::string& key, const std::string& archive, const std::string& extra = "") {
    return "\"" + key + R"(":{"label":"","source":")" + server_.url("/" + archive) +
           R"(","type":"binary","binary":"run.sh","shutdown_timeout":"2s")" + extra + "}";
  }
  std::unique_ptr<TestApi> serve_api(ApiServerConfig config = loopback_config()) {
    return std::make_unique<TestApi>(std::move(config), std::make_shared<OrchestratorAdapter>(orchestrator()));
  }
  static nlohmann::json body_of(const http_server::testing::RawResponse& r) { return nlohmann::json::parse(r.body); }
  std::string state_of(TestApi& api, const std::string& name) {
    auto r = api.request("GET", "/api/services/" + name);
    return r.status == 200 ? body_of(r)["status"]["state"].get<std::string>() : "HTTP " + std::to_string(r.status);
  }
  // Starts `name` through the API: the first start sets the download going, a later one starts.
  bool start_through_api(TestApi& api, const std::string& name) {
    return testing_util::eventually(
        [&] { return api.request("POST", "/api/services/" + name + "/start").status == 204; });
  }

  corvane::testing::TempDir archives_;
  corvane::testing::TestHttpServer server_;
};

}  // namespace corvane::api::testing
