// The manifest's history and the service overrides through the daemon's API, across a restart of
// the daemon; the probes the desktop application and users ask.
#include <signal.h>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using DaemonManifests = DaemonE2E;
using nlohmann::json;

const std::string kSleeper = "echo $$ > pid.txt\nexec sleep 300\n";

std::vector<std::string> versions_of(const RawResponse& history) {
  std::vector<std::string> versions;
  for (const json& m : json::parse(history.body)["data"]) versions.push_back(m["version"].get<std::string>());
  return versions;
}

TEST_F(DaemonManifests, TheHistoryKeepsEachVersionAndTheNewestIsRestoredAfterARestart) {
  start_daemon();
  const std::string url = serve_script("sleeper", kSleeper);
  ASSERT_EQ(apply("v1", {{"a", binary_service(url)}}).status, 201);
  ASSERT_EQ(apply("v2", {{"a", binary_service(url)}, {"b", binary_service(url)}}).status, 201);
  ASSERT_TRUE(eventually_state("b", "Running"));
  // Setting a version the history holds answers 200 and makes it the newest again.
  ASSERT_EQ(apply("v1", {{"a", binary_service(url)}}).status, 200);
  EXPECT_TRUE(testing::eventually([&] { return home_.processes_of("b").empty(); }, std::chrono::seconds(30)));

  auto history = daemon().request("GET", "/api/manifest/history");
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_EQ(versions_of(history), (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(json::parse(history.body)["total"], 2);
  auto newest = daemon().request("GET", "/api/manifest");
  ASSERT_EQ(newest.status, 200);
  EXPECT_EQ(json::parse(newest.body)["version"], "v1");

  // A daemon stopped and started again runs the newest manifest of its history.
  daemon().signal(SIGTERM);
  ASSERT_EQ(daemon().wait_exit(), 0);
  EXPECT_TRUE(home_.processes_of("a").empty());
  start_daemon();
  EXPECT_TRUE(eventually_state("a", "Running"));
  EXPECT_EQ(daemon().request("GET", "/api/services/b").status, 404);
  EXPECT_EQ(versions_of(daemon().request("GET", "/api/manifest/history")), (std::vector<std::string>{"v1", "v2"}));
}

// The service prints what it was given; an override change restarts it with the new values.
TEST_F(DaemonManifests, OverridesChangeWhatAServiceRunsUntilTheyAreCleared) {
  DaemonProcess& d = start_daemon();
  const std::string url = serve_script("greeter", "echo \"greeting=$GREETING args=$*\"\n" + kSleeper);
  ASSERT_EQ(apply("v1", {{"greeter", binary_service(url, {{"env", {{"GREETING", "hello"}}}, {"args", {"one"}}})}}).status,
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

  const json overrides = {{"greeter", {{"env", {{"GREETING", "bonjour"}}}, {"args", {"two"}}, {"args_merge_strategy", "replace"}}}};
  EXPECT_EQ(d.request("POST", "/api/services/overrides", overrides.dump()).status, 204);
  auto stored = d.request("GET", "/api/services/overrides");
  ASSERT_EQ(stored.status, 200);
  EXPECT_EQ(json::parse(stored.body)["greeter"],
            json::parse(R"({"env":{"GREETING":"bonjour"},"env_merge_strategy":"merge","args":["two"],"args_merge_strategy":"replace"})"));
  EXPECT_TRUE(last_line_is("greeting=bonjour args=two"));
  EXPECT_EQ(home_.processes_of("greeter").size(), 1u);

  EXPECT_EQ(d.request("DELETE", "/api/services/overrides").status, 204);
  EXPECT_TRUE(last_line_is("greeting=hello args=one"));
  EXPECT_EQ(d.request("GET", "/api/services/overrides").status, 404);
  EXPECT_EQ(home_.processes_of("greeter").size(), 1u);
}

// The desktop application counts the daemon as up when the status route answers 2xx; an on-demand
// check runs the service's own check.
TEST_F(DaemonManifests, TheStatusRouteAndAnOnDemandHealthCheckAnswer) {
  DaemonProcess& d = start_daemon();
  auto status = d.request("GET", "/api/orchestrator/status");
  EXPECT_EQ(status.status / 100, 2) << status.body;

  const std::string hello = serve_archive(
      "hello", {{"hello-service", "file", testing::read_file(CORVANE_HELLO_SERVICE), 0755}});
  const std::uint16_t port = free_port();
  const json checked = {{"method", "http"}, {"endpoint", "http://127.0.0.1:{{ServicePort}}/"}, {"interval", "1h"}};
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
  })) << check.status << " " << check.body;

  EXPECT_EQ(d.request("POST", "/api/services/hello/stop").status, 204);
  EXPECT_EQ(d.request("POST", "/api/services/hello/healthcheck").status, 422);
}

}  // namespace
}  // namespace corvane::e2e
