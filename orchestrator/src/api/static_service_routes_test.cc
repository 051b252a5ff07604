// The service routes over a static service: a web bundle from an archive served on 127.0.0.1,
// served by the orchestrator's own static server, driven over real HTTP through the API.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api_route_fixture.h"
#include "http_server/test_client.h"
#include "reconciler/health/test_servers.h"

namespace corvane::api {
namespace {

using nlohmann::json;
using testing_util::eventually;

class StaticServiceRoutesTest : public api::testing::ApiRouteFixture {
 protected:
  // The base fixture is built before port_, so the archive directory, the file server and the
  // orchestrator are ready for the body. The port is chosen first because the manifest has to name
  // it.
  StaticServiceRoutesTest() : port_(health::testing::free_port()) {
    const auto archive = archives_.path() / "site.tar.gz";
    corvane::testing::build_archive(archive, "tar.gz", {{"index.html", "file", "<h1>the site</h1>\n", 0644}});
    server_.set("/site.tar.gz", corvane::testing::TestResponse{.body = corvane::testing::read_file(archive)});
    // With an interval of one hour, repeated scheduled checks stay out of the way of the check the
    // test asks for.
    const std::string site = R"("site":{"label":"","source":")" + server_.url("/site.tar.gz") +
                             R"(","type":"static","port":)" + std::to_string(port_) +
                             R"(,"health_check":{"method":"http","endpoint":"/","interval":"1h"}})";
    // EXPECT_ and not ASSERT_, whose return statement a constructor does not allow.
    EXPECT_TRUE(run(orchestrator().set_manifest(manifest_of("1", site))));
  }
  // A connection that fails throws, and that counts as "no answer", so the method can be polled
  // while the site comes up and also used to show that it is down.
  bool site_answers() {
    try {
      return http_server::testing::request(port_, "GET", "/").body == "<h1>the site</h1>\n";
    } catch (const std::exception&) {
      return false;
    }
  }

  std::uint16_t port_;
};

TEST_F(StaticServiceRoutesTest, StartsChecksRestartsAndStopsAStaticSite) {
  auto api = serve_api();
  const json listed = body_of(api->request("GET", "/api/services"));
  ASSERT_EQ(listed["total"], 1);
  EXPECT_EQ(listed["data"][0]["type"], "static");
  EXPECT_EQ(listed["data"][0]["status"]["state"], "Stopped");

  ASSERT_TRUE(start_through_api(*api, "site"));
  EXPECT_EQ(state_of(*api, "site"), "Running");
  EXPECT_TRUE(eventually([&] { return site_answers(); }));

  auto check = api->request("POST", "/api/services/site/healthcheck");
  ASSERT_EQ(check.status, 200) << check.body;
  EXPECT_EQ(body_of(check)["status"], "healthy");

  EXPECT_EQ(api->request("POST", "/api/services/site/restart").status, 204);
  // The state must be Running as soon as the restart has answered, while the page itself may take
  // a moment and is polled.
  EXPECT_EQ(state_of(*api, "site"), "Running");
  EXPECT_TRUE(eventually([&] { return site_answers(); }));

  EXPECT_EQ(api->request("POST", "/api/services/site/stop").status, 204);
  EXPECT_EQ(state_of(*api, "site"), "Stopped");
  // Not polled: when the stop answers 204, the port must already have stopped serving the page.
  EXPECT_FALSE(site_answers());
  auto stopped_check = api->request("POST", "/api/services/site/healthcheck");
  // The service is known but not running, hence 422 and not 404.
  EXPECT_EQ(stopped_check.status, 422);
  EXPECT_EQ(body_of(stopped_check)["error"], "Service 'site' is not running");
}

}  // namespace
}  // namespace corvane::api
