// Orchestrator::get_status and Reconciler::get_status.
#include "orchestrator/status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orchestrator/orchestrator_fixture.h"
#include "util/log.h"

namespace corvane::testing_util {
namespace {

using StatusReport = OrchestratorFixture;

// The fixture's refresh interval is "0s", so refreshing is off and all refresh fields stay empty.
TEST_F(StatusReport, ANewOrchestratorIsStoppedWithNothingCounted) {
  OrchestratorStatus s = run(orchestrator().get_status());
  EXPECT_EQ(s.status, OrchestratorStatusEnum::Stopped);
  EXPECT_EQ(s.version, "0.1.2");
  EXPECT_EQ(s.started_at, orchestrator().started_at());
  EXPECT_EQ(s.host.platform, Platform::detect().os);
  EXPECT_EQ(s.host.arch, Platform::detect().arch);
  EXPECT_EQ(s.host.lan_ip, "192.0.2.7");
  EXPECT_FALSE(s.manifest_refresh_enabled);  // "0s"
  EXPECT_FALSE(s.last_manifest_refresh_at);
  EXPECT_FALSE(s.next_manifest_refresh_at);
  EXPECT_EQ(s.reconciler.status, ReconcilerStatusEnum::Stopped);
  EXPECT_FALSE(s.reconciler.manifest_version);
  EXPECT_EQ(s.reconciler.services_total, 0u);

  // Changing the source between two calls shows that the address is looked up again for each
  // report, with the loopback address as fallback.
  lan_ip_->set(std::nullopt);
  EXPECT_EQ(run(orchestrator().get_status()).host.lan_ip, "127.0.0.1");
}

// "often" does not parse and falls back to 300 s, the same as "5m". "500ms" does parse but holds
// no whole second, so it counts as disabled, like "0s".
TEST_F(StatusReport, RefreshTimesFollowTheInterval) {
  struct Case {
    std::string interval;
    bool enabled;
    std::chrono::seconds next;
  } cases[] = {{"5m", true, std::chrono::seconds(300)},
               {"often", true, std::chrono::seconds(300)},
               {"500ms", false, {}},
               {"0s", false, {}}};
  int n = 0;
  for (const Case& c : cases) {
    OrchestratorConfig config = this->config();
    // Every case gets its own directories, so its orchestrator starts with an empty history and no
    // earlier state.
    config.data_dir = tmp_ / ("data" + std::to_string(n));
    config.cache_dir = tmp_ / ("cache" + std::to_string(n++));
    config.manifest_refresh_interval = c.interval;
    Orchestrator o = build(config).value();
    // Before the first attempt there is no next time, even for the enabled cases.
    EXPECT_FALSE(run(o.get_status()).next_manifest_refresh_at) << c.interval;
    (void)run(o.refresh_manifest());  // fails (empty history) but records the attempt
    OrchestratorStatus s = run(o.get_status());
    EXPECT_EQ(s.manifest_refresh_enabled, c.enabled) << c.interval;
    // The attempt is recorded for disabled intervals too; only the next time depends on the
    // switch.
    ASSERT_TRUE(s.last_manifest_refresh_at);
    if (c.enabled) {
      ASSERT_TRUE(s.next_manifest_refresh_at) << c.interval;
      EXPECT_EQ(*s.next_manifest_refresh_at - *s.last_manifest_refresh_at, c.next) << c.interval;
    } else {
      EXPECT_FALSE(s.next_manifest_refresh_at) << c.interval;
    }
  }
}

// Mixes three manifest services with one marker that has no manifest entry: "api" really runs,
// "web" is left alone and "dl" is given a download in progress.
TEST_F(StatusReport, CountsManifestServicesDownloadsAndOrphanedMarkers) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(
      run(o.set_manifest(manifest_of("4", sleeper("api") + "," + binary_service("web") + "," + binary_service("dl")))));
  ASSERT_TRUE(run(o.start_service("api")));
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  o.reconciler().controller()->set_download_result("dl", DownloadResult::in_progress());
  // A marker of a service that has left the manifest.
  InstanceMarker orphan = o.reconciler().store()->load("api").value().value();
  orphan.service_name = "gone";
  ASSERT_TRUE(o.reconciler().store()->save(orphan));

  ReconcilerStatus s = run(o.get_status()).reconciler;
  EXPECT_EQ(s.manifest_version, "4");
  // Three manifest services plus the orphan make 4. Running are "api" and "gone", starting is "dl"
  // and stopped is "web": 2 + 1 + 1 = 4. The download in progress shows up under starting, not
  // under downloading.
  EXPECT_EQ(s.services_total, 4u);
  EXPECT_EQ(s.services_running, 2u);
  EXPECT_EQ(s.services_starting, 1u);
  EXPECT_EQ(s.services_stopped, 1u);
  EXPECT_EQ(s.services_downloading, 0u);
  // Takes back the two records made up by hand; the real marker of "api" stays.
  o.reconciler().controller()->clear_download_result("dl");
  ASSERT_TRUE(o.reconciler().store()->delete_marker("gone"));
}

TEST_F(StatusReport, RunningWhileStartedAndTheJsonKeepsItsKeyOrder) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.start()));
  OrchestratorStatus running = run(o.get_status());
  EXPECT_EQ(running.status, OrchestratorStatusEnum::Running);
  EXPECT_EQ(running.reconciler.status, ReconcilerStatusEnum::Running);
  auto text = write_orchestrator_status_json(running);
  ASSERT_TRUE(text);
  // An ordered_json keeps the keys as written; the plain json type would sort them and hide a
  // wrong order.
  auto json = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "version", "started_at", "host", "reconciler",
                                            "manifest_refresh_enabled", "last_manifest_refresh_at",
                                            "next_manifest_refresh_at"}));
  EXPECT_EQ(json["status"], "running");
  EXPECT_EQ(json["host"].dump(), R"({"platform":")" + Platform::detect().os + R"(","arch":")" +
                                     Platform::detect().arch + R"(","lan_ip":"192.0.2.7"})");
  // With refreshing off the key is still written, with null as its value.
  EXPECT_TRUE(json["next_manifest_refresh_at"].is_null());
  EXPECT_EQ(json["reconciler"]["status"], "running");

  // Stopping the orchestrator must also show in the reconciler's own status, not just in the outer
  // one.
  ASSERT_TRUE(run(o.stop()));
  OrchestratorStatus stopped = run(o.get_status());
  EXPECT_EQ(stopped.status, OrchestratorStatusEnum::Stopped);
  EXPECT_EQ(stopped.reconciler.status, ReconcilerStatusEnum::Stopped);
}

}  // namespace
}  // namespace corvane::testing_util
