// The manifest's history through the daemon's API, across a restart of the daemon.
#include <signal.h>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using DaemonHistory = DaemonE2E;
using nlohmann::json;

std::vector<std::string> versions_of(const RawResponse& history) {
  std::vector<std::string> versions;
  const json body = json::parse(history.body);
  for (const json& m : body["data"]) versions.push_back(m["version"].get<std::string>());
  return versions;
}

TEST_F(DaemonHistory, TheHistoryKeepsEachVersionAndTheNewestIsRestoredAfterARestart) {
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

}  // namespace
}  // namespace corvane::e2e
