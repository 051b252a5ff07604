// The install road end to end: the real service-manager layer and health probe, a stand-in
// systemctl that runs the unit's ExecStart in the background, and the daemon of this build serving
// its API on 127.0.0.1:7333 over directories of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "service/daemon_probe.h"
#include "service/e2e/installer_e2e_fixture.h"
#include "service/installer_fakes.h"
#include "service/service_commands.h"
#include "service/service_installer.h"
#include "testing/eventually.h"

namespace corvane::desktop {
namespace {

using ::testing::ElementsAre;
using testing::ScopedEnv;

TEST_F(InstallerEndToEnd, TheRoadInstallsStartsAndReachesTheDaemonAndCleanupRemovesIt) {
  // The shell's place in the build tree: the daemon is build/bin/corvane-daemon, one of its
  // candidates. Pauses are longer than the shell's, so that a daemon slow to start on a busy
  // machine still makes it; the probe and the service manager are the real ones.
  const std::filesystem::path daemon = CORVANE_DAEMON;
  InstallerPorts ports{.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d * 4); },
                       .daemon_base = [&]() -> std::expected<std::filesystem::path, std::string> {
                         return daemon.parent_path().parent_path() / "desktop";
                       }};
  DaemonInstaller installer(ports);
  testing::RecordingSink events;

  auto ready = installer.setup_daemon_service_internal(events);
  ASSERT_TRUE(ready) << ready.error() << "\n" << daemon_output();
  EXPECT_THAT(events.events(), ElementsAre("service:checking Checking service status",
                                           "service:installing Installing service", "service:ready Service ready"));
  EXPECT_TRUE(installer.is_daemon_healthy());
  EXPECT_EQ(installer.is_service_installed(), true);
  const std::string unit = corvane::testing::read_file(dir / "config/systemd/user" / kUnit);
  EXPECT_NE(unit.find("ExecStart=" + (daemon.parent_path().parent_path() / "desktop/../bin/corvane-daemon").native() +
                      " run --api-enabled --api-port 7333\n"),
            std::string::npos)
      << unit;

  // The page's commands over the same installer.
  ServiceCommands commands(installer, events);
  auto call = [&](const char* name) {
    std::promise<BridgeReply> answered;
    auto future = answered.get_future();
    EXPECT_TRUE(commands.dispatch(name, nullptr, [&](BridgeReply reply) { answered.set_value(std::move(reply)); }));
    return future.get();
  };
  EXPECT_EQ(call("check_service_status"), BridgeReply(R"({"installed":true,"running":true})"));
  EXPECT_EQ(call("setup_daemon_service"), BridgeReply("null"));
  EXPECT_EQ(events.events().back(), "service:ready Service already running");

  // A manager that refuses the stop and the disable: the uninstall says so, and the daemon runs on
  // under its unit.
  {
    ScopedEnv refused{"FAKE_SYSTEMCTL_FAIL", "stop disable"};
    const BridgeReply failed = call("cleanup_daemon_service");
    EXPECT_EQ(failed,
              BridgeReply(std::unexpect,
                          "Failed to uninstall service: Command failed with exit code 1: Failed to disable unit: "
                          "Access denied\nFailed to stop service: Command failed with exit code 1: Failed to "
                          "stop unit: Access denied"));
    EXPECT_TRUE(installer.is_daemon_healthy());
    EXPECT_TRUE(std::filesystem::exists(dir / "config/systemd/user" / kUnit));
  }

  EXPECT_EQ(call("cleanup_daemon_service"), BridgeReply("null"));
  EXPECT_FALSE(installer.is_daemon_healthy());
  EXPECT_FALSE(std::filesystem::exists(dir / "config/systemd/user" / kUnit));
  EXPECT_EQ(call("check_service_status"), BridgeReply(R"({"installed":false,"running":false})"));
}

}  // namespace
}  // namespace corvane::desktop
