// The service overrides and an on-demand health check through the daemon's API.
#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using DaemonOverrides = DaemonE2E;
using nlohmann::json;

// The service prints what it was given; an override change restarts it with the new values.
TEST_F(DaemonOverrides, OverridesChangeWhatAServiceRunsUntilTheyAreCleared) {
  DaemonProcess& d = start_daemon();
  const std::string url = serve_script("greeter", "echo \"greeting=$GREETING args=$*\"\n" + kSleeper);
  ASSERT_EQ(
      apply("v1", {{"greeter", binary_service(url, {{"env", {{"GREETING", "hello"}}}, {"args", {"one"}}})}}).status,
      201);
  const auto log = home_.service_dir("greeter") / "stdout.log";
  auto last_line_is = [&](const std::string& line) {
    return testing::eventually(
        [&] {
          std::error_code ec;
          if (!std::filesystem::exists(log, ec)) return false;
          const std::string text = testing::read_file(log);
          return text.size() >= line.size() + 1 && text.ends_with(line + "\n");
        },
        std::chrono::seconds(30));
  };
  ASSERT_TRUE(last_line_is("greeting=hello args=one"));
  EXPECT_EQ(d.request("GET", "/api/services/overrides").status, 404);

  const json overrides = {
      {"greeter", {{"env", {{"GREETING", "bonjour"}}}, {"args", {"two"}}, {"args_merge_strategy", "replace"}}}};
  EXPECT_EQ(d.request("POST", "/api/services/overrides", overrides.dump()).status, 204);
  auto stored = d.request("GET", "/api/services/overrides");
  ASSERT_EQ(stored.status, 200);
  EXPECT_EQ(
      json::parse(stored.body)["greeter"],
      json::parse(
          R"({"env":{"GREETING":"bonjour"},"env_merge_strategy":"merge","args":["two"],"args_merge_strategy":"replace"})"));
  EXPECT_TRUE(last_line_is("greeting=bonjour args=two"));
  EXPECT_EQ(home_.processes_of("greeter").size(), 1u);

  EXPECT_EQ(d.request("DELETE", "/api/services/overrides").status, 204);
  EXPECT_TRUE(last_line_is("greeting=hello args=one"));
  EXPECT_EQ(d.request("GET", "/api/services/overrides").status, 404);
  EXPECT_EQ(home_.processes_of("greeter").size(), 1u);
}

// An on-demand check runs the service's own check: a running service that answers is healthy; a
// stopped one cannot be checked.
TEST_F(DaemonOverrides, AnOnDemandHealthCheckRunsTheServicesOwnCheck) {
  DaemonProcess& d = start_daemon();

  const std::string hello =
      serve_archive("hello", {{"hello-service", "file", testing::read_file(CORVANE_HELLO_SERVICE), 0755}});
  const std::uint16_t port = free_port();
  const json checked = {{"method", "http"}, {"endpoint", "/"}, {"interval", "1h"}};
  ASSERT_EQ(apply("v1", {{"hello", binary_service(hello, {{"binary", "hello-service"},
                                                          {"port", port},
                                                          {"args", {"--port", "{{ServicePort}}"}},
                                                          {"health_check", checked}})}})
                .status,
            201);
  ASSERT_TRUE(eventually_state("hello", "Running"));
  RawResponse check;
  EXPECT_TRUE(testing::eventually([&] {
    check = d.request("POST", "/api/services/hello/healthcheck");
    return check.status == 200 && json::parse(check.body)["status"] == "healthy";
  })) << check.status
      << " " << check.body;

  EXPECT_EQ(d.request("POST", "/api/services/hello/stop").status, 204);
  EXPECT_EQ(d.request("POST", "/api/services/hello/healthcheck").status, 422);
}

}  // namespace
}  // namespace corvane::e2e
