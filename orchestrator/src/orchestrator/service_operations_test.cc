// Start, stop and restart of one service on request, with real processes.
#include "orchestrator/service_operations.h"

#include <gtest/gtest.h>

#include "orchestrator/orchestrator_fixture.h"
#include "util/log.h"

namespace corvane::testing_util {
namespace {

using ServiceOperations = OrchestratorFixture;

std::string text(const Status& s) { return s ? "" : s.error().to_string(); }

TEST_F(ServiceOperations, UnknownServicesAreWrappedInTheOperationsText) {
  Orchestrator& o = orchestrator();
  EXPECT_EQ(text(run(o.start_service("ghost"))), "Service 'ghost' error: Failed to start: Service 'ghost' not found");
  EXPECT_EQ(text(run(o.stop_service("ghost"))), "Service 'ghost' error: Failed to stop: Service 'ghost' not found");
  EXPECT_EQ(text(run(o.restart_service("ghost"))), "Service 'ghost' error: Failed to stop: Service 'ghost' not found");
}

TEST_F(ServiceOperations, StartStopAndRestartOnRequestFollowTheStoppedSet) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", sleeper("api")))));
  log::CaptureSink logs;

  ASSERT_TRUE(run(o.start_service("api"))) << text(run(o.start_service("api")));
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  const std::uint32_t first = written_pid("api");
  EXPECT_TRUE(logs.contains(log::Level::Info, kReconcilerTarget, "Service 'api' started"));
  EXPECT_EQ(text(run(o.start_service("api"))),
            "Service 'api' error: Failed to start: Service 'api' error: Service is already running");
  EXPECT_TRUE(process_alive(first));

  ASSERT_TRUE(run(o.stop_service("api")));
  EXPECT_TRUE(o.reconciler().stopped_on_request().contains("api"));
  EXPECT_TRUE(logs.contains(log::Level::Info, kReconcilerTarget, "Service 'api' stopped"));
  EXPECT_TRUE(eventually([&] { return !process_alive(first); }));
  EXPECT_FALSE(o.reconciler().store()->load("api").value());

  std::filesystem::remove(service_dir("api") / "pid.txt");
  ASSERT_TRUE(run(o.start_service("api")));
  EXPECT_FALSE(o.reconciler().stopped_on_request().contains("api"));
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  const std::uint32_t second = written_pid("api");

  std::filesystem::remove(service_dir("api") / "pid.txt");
  ASSERT_TRUE(run(o.restart_service("api")));
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  EXPECT_NE(written_pid("api"), second);
  EXPECT_TRUE(eventually([&] { return !process_alive(second); }));
  EXPECT_FALSE(o.reconciler().stopped_on_request().contains("api"));
}

TEST_F(ServiceOperations, AStopThatFindsNothingStillMarksTheServiceStopped) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", sleeper("api")))));
  (void)run(o.stop_service("api"));  // never started: whatever the controller says
  EXPECT_TRUE(o.reconciler().stopped_on_request().contains("api"));
}

TEST_F(ServiceOperations, AStartThatOnlySetsADownloadGoingLeavesTheStoppedSet) {
  Orchestrator& o = orchestrator();
  // Nothing is unpacked for this one: its start begins a download from a port nothing serves.
  const std::string service =
      R"("dl":{"label":"","source":"http://127.0.0.1:9/dl.tar.gz","type":"binary","binary":"run.sh"})";
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", service))));
  o.reconciler().stopped_on_request().insert("dl");
  EXPECT_EQ(text(run(o.start_service("dl"))),
            "Service 'dl' error: Failed to start: Service 'dl' error: Download started in background");
  EXPECT_FALSE(o.reconciler().stopped_on_request().contains("dl"));
  EXPECT_TRUE(eventually([&] { return !o.reconciler().controller()->is_downloading("dl"); }));
}

}  // namespace
}  // namespace corvane::testing_util
