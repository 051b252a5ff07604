// Start, stop and restart of one service on request, with real processes.
#include "orchestrator/service_operations.h"

#include <gtest/gtest.h>

#include "orchestrator/orchestrator_fixture.h"
#include "platform/test_support.h"
#include "reconciler/store/marker_open_fault.h"
#include "util/log.h"

namespace corvane::testing_util {
namespace {

using ServiceOperations = OrchestratorFixture;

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
  EXPECT_TRUE(o.reconciler().stopped_on_request("api"));
  EXPECT_TRUE(logs.contains(log::Level::Info, kReconcilerTarget, "Service 'api' stopped"));
  EXPECT_TRUE(eventually([&] { return !process_alive(first); }));
  EXPECT_FALSE(o.reconciler().store()->load("api").value());

  std::filesystem::remove(service_dir("api") / "pid.txt");
  ASSERT_TRUE(run(o.start_service("api")));
  EXPECT_FALSE(o.reconciler().stopped_on_request("api"));
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  const std::uint32_t second = written_pid("api");

  std::filesystem::remove(service_dir("api") / "pid.txt");
  ASSERT_TRUE(run(o.restart_service("api")));
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  EXPECT_NE(written_pid("api"), second);
  EXPECT_TRUE(eventually([&] { return !process_alive(second); }));
  EXPECT_FALSE(o.reconciler().stopped_on_request("api"));
}

// A restart on request whose stop finds the service's port still held (here by a socket of the
// test's own) fails and keeps the marker; the service is not left stopped on request: the passes
// after it show why it cannot start, and start it once the port is free.
TEST_F(ServiceOperations, ARestartThatFailedOnAHeldPortIsRetriedByLaterPasses) {
  Orchestrator& o = orchestrator();
  const std::uint16_t port = platform::testing::BoundSocket(AF_INET, SOCK_STREAM).port;  // free again
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", sleeper("api", R"(,"port":)" + std::to_string(port))))));
  ASSERT_TRUE(run(o.start_service("api")));
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  const std::uint32_t first = written_pid("api");
  std::filesystem::remove(service_dir("api") / "pid.txt");

  auto holder = std::make_unique<platform::testing::BoundSocket>(AF_INET, SOCK_STREAM, port);
  ASSERT_TRUE(holder->ok);
  const std::string failed = text(run(o.restart_service("api")));
  EXPECT_NE(failed.find("Marker preserved for retry."), std::string::npos) << failed;
  EXPECT_FALSE(o.reconciler().stopped_on_request("api"));
  EXPECT_TRUE(eventually([&] { return !process_alive(first); }));

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(run(o.reconciler().reconcile()));
    std::optional<ServiceInstance> api = run(o.get_service("api"));
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status.state, ServiceState::Failed);
    EXPECT_EQ(api->status.error_message,
              fmt::format("Service 'api' error: Port {} is already in use by an unknown process", port));
  }
  holder.reset();
  ASSERT_TRUE(run(o.reconciler().reconcile()));
  EXPECT_EQ(run(o.get_service("api"))->status.state, ServiceState::Running);
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  EXPECT_NE(written_pid("api"), first);
}

// A failed start shows until the service is stopped on request.
TEST_F(ServiceOperations, AStopOnRequestClearsAFailedStart) {
  Orchestrator& o = orchestrator();
  platform::testing::BoundSocket holder(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", sleeper("api", R"(,"port":)" + std::to_string(holder.port))))));
  ASSERT_TRUE(run(o.reconciler().reconcile()));
  EXPECT_EQ(run(o.get_service("api"))->status.state, ServiceState::Failed);
  EXPECT_FALSE(run(o.start_service("api")));
  EXPECT_EQ(run(o.list_services()).at(0).status.state, ServiceState::Failed);

  (void)run(o.stop_service("api"));
  std::optional<ServiceInstance> api = run(o.get_service("api"));
  EXPECT_EQ(api->status.state, ServiceState::Stopped);
  EXPECT_EQ(api->status.error_message, std::nullopt);
}

TEST_F(ServiceOperations, AStopThatFindsNothingStillMarksTheServiceStopped) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", sleeper("api")))));
  (void)run(o.stop_service("api"));  // never started: whatever the controller says
  EXPECT_TRUE(o.reconciler().stopped_on_request("api"));
}

TEST_F(ServiceOperations, AStartThatOnlySetsADownloadGoingLeavesTheStoppedSet) {
  Orchestrator& o = orchestrator();
  // Nothing is unpacked for this one: its start begins a download from a port nothing serves.
  const std::string service =
      R"("dl":{"label":"","source":"http://127.0.0.1:9/dl.tar.gz","type":"binary","binary":"run.sh"})";
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", service))));
  o.reconciler().request_stop("dl");
  EXPECT_EQ(text(run(o.start_service("dl"))),
            "Service 'dl' error: Failed to start: Service 'dl' error: Download started in background");
  EXPECT_FALSE(o.reconciler().stopped_on_request("dl"));
  EXPECT_TRUE(eventually([&] { return !o.reconciler().controller()->is_downloading("dl"); }));
}

// A start on request of a service whose marker cannot be read (an orchestrator that comes after
// the one that started it, its store's cache empty) is refused with the read error: the running
// process is neither stopped as unrecorded nor joined by a second copy.
TEST_F(ServiceOperations, AStartOfAServiceWhoseMarkerCannotBeReadIsRefused) {
  const std::string api = sleeper("api");
  std::uint32_t pid = 0;
  {
    Orchestrator first = build(config()).value();
    ASSERT_TRUE(run(first.set_manifest(manifest_of("1", api))));
    ASSERT_TRUE(run(first.start_service("api")));
    ASSERT_TRUE(eventually([&] { return (pid = written_pid("api")) != 0; }));
    forget(first);
  }
  Orchestrator& next = orchestrator();
  ASSERT_TRUE(run(next.set_manifest(manifest_of("1", api))));
  for (int error : {EACCES, EMFILE}) {
    std::string refused;
    {
      MarkerOpenFault fault(error);
      refused = text(run(next.start_service("api")));
    }
    EXPECT_TRUE(refused.starts_with("Service 'api' error: Failed to start: ")) << refused;
    EXPECT_NE(refused.find("Failed to read marker file: " + std::string(std::strerror(error))), std::string::npos)
        << refused;
    EXPECT_TRUE(process_alive(pid));
    EXPECT_EQ(written_pid("api"), pid);
  }
  EXPECT_EQ(text(run(next.start_service("api"))),
            "Service 'api' error: Failed to start: Service 'api' error: Service is already running");
}

}  // namespace
}  // namespace corvane::testing_util
