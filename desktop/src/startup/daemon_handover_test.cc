#include "startup/daemon_handover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "service/installer_fakes.h"
#include "startup/startup_fakes.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

using ::testing::ElementsAre;
using testing::FakeConsole;
using testing::FakeFactory;
using testing::FakeOrchestrator;
using testing::Transcript;

class DaemonHandover : public ::testing::Test {
 protected:
  Transcript t;
  FakeConsole console{t};
  ShellSlots slots;
  std::shared_ptr<FakeOrchestrator> orchestrator =
      std::make_shared<FakeOrchestrator>(t, std::expected<void, std::string>{}, std::expected<void, std::string>{});
};

TEST_F(DaemonHandover, TheServerGoesFirstThenTheOrchestratorAndTheModeBecomesExternal) {
  slots.orchestrator.put(orchestrator);
  slots.api_shutdown.put(*orchestrator->serve_api());
  slots.mode.set(ServiceMode::Embedded);
  slots.api_address.publish(ServiceMode::Embedded);

  EXPECT_TRUE(hand_over_to_daemon(slots, console));
  EXPECT_THAT(t.lines(), ElementsAre("orchestrator serve_api", "out 🔁 Handing the services over to the daemon",
                                     "api shutdown fired", "orchestrator hand_over"));
  EXPECT_EQ(slots.orchestrator.get(), nullptr);
  EXPECT_FALSE(slots.api_shutdown.take());
  EXPECT_EQ(slots.mode.get(), ServiceMode::External);
  EXPECT_FALSE(slots.api_address.get()) << "the page waits while the services change hands";

  // A second call, as in external mode, finds nothing to hand over.
  EXPECT_TRUE(hand_over_to_daemon(slots, console));
  EXPECT_EQ(t.lines().size(), 4u);
}

TEST_F(DaemonHandover, AFailedHandOverIsItsError) {
  orchestrator->hand_over_ = std::unexpected(std::string("the data directory /d is still held"));
  slots.orchestrator.put(orchestrator);
  EXPECT_EQ(hand_over_to_daemon(slots, console), std::unexpected(std::string("the data directory /d is still held")));
  EXPECT_THAT(t.lines(), ElementsAre("out 🔁 Handing the services over to the daemon", "orchestrator hand_over"));
  EXPECT_EQ(slots.mode.get(), ServiceMode::External);
}

TEST_F(DaemonHandover, WithoutAnOrchestratorNothingChanges) {
  EXPECT_TRUE(hand_over_to_daemon(slots, console));
  EXPECT_TRUE(t.lines().empty());
  EXPECT_EQ(slots.mode.get(), ServiceMode::Embedded);
}

// The shell's install road while the embedded orchestrator runs: what is checked before anything
// changes, the hand-over, and the take-back when the road fails after it.
class InstallFromShell : public ::testing::Test {
 protected:
  struct Outcome {
    std::expected<void, std::string> result;
    std::vector<std::string> manager;  // what the service manager and the probe saw
  };

  InstallFromShell() {
    slots.orchestrator.put(running);
    slots.api_shutdown.put(*running->serve_api());
    slots.mode.set(ServiceMode::Embedded);
    slots.api_address.publish(ServiceMode::Embedded);
  }

  // `holder`: who listens on the daemon's port before the install; by default nobody, and the
  // installed daemon (this process) once the unit is written.
  Outcome install(testing::ManagerScript script, std::vector<bool> probes, bool daemon_beside = true,
                  std::optional<PortListener> holder = std::nullopt) {
    if (daemon_beside) corvane::testing::write_file(dir / "corvane-daemon", "#!/bin/sh\n");
    testing::Record record;
    testing::ScriptedProbe probe(std::move(probes));
    InstallerPorts ports = testing::fake_ports(std::move(script), record, probe, dir.path());
    ports.listener = [&record, holder] {
      if (holder) return *holder;
      const auto seen = record.entries();
      const bool installed = std::ranges::any_of(seen, [](const std::string& e) { return e.starts_with("install "); });
      return installed ? PortListener{PortListener::Kind::Ours, kDaemonApiPort, "", ::getpid()}
                       : PortListener{PortListener::Kind::None, kDaemonApiPort, ""};
    };
    DaemonInstaller installer(ports);
    OrchestratorConfig config;
    config.data_dir = dir / "data";
    auto result = install_daemon_from_shell(
        {.installer = installer, .slots = slots, .factory = factory, .config = config, .console = console}, events);
    return {std::move(result), record.entries()};
  }

  // The lines before the install: the running orchestrator's server.
  std::vector<std::string> after_setup() const {
    auto lines = t.lines();
    lines.erase(lines.begin());
    return lines;
  }

  corvane::testing::TempDir dir;
  Transcript t;
  FakeConsole console{t};
  testing::RecordingSink events;
  ShellSlots slots;
  FakeFactory factory{t, std::nullopt, {}};
  std::shared_ptr<FakeOrchestrator> running =
      std::make_shared<FakeOrchestrator>(t, std::expected<void, std::string>{}, std::expected<void, std::string>{});
};

// What can fail before the hand-over fails there: the orchestrator, its API and the mode stay.
TEST_F(InstallFromShell, AMissingDaemonOrASilentManagerChangesNothing) {
  const auto absent = install({}, {}, /*daemon_beside=*/false);
  ASSERT_FALSE(absent.result);
  EXPECT_TRUE(absent.result.error().starts_with("Binary not found at:\n  " + (dir / "corvane-daemon").native()))
      << absent.result.error();
  EXPECT_TRUE(absent.manager.empty());

  const auto silent =
      install({.status = std::unexpected(std::string("Operation timed out: 'systemctl' did not end"))}, {});
  EXPECT_EQ(
      silent.result,
      std::unexpected(std::string("Failed to check service status: Operation timed out: 'systemctl' did not end")));
  EXPECT_THAT(silent.manager, ElementsAre("status"));

  EXPECT_THAT(after_setup(), ElementsAre("err ❌ Failed to install service: " + absent.result.error(),
                                         "err ❌ Failed to install service: " + silent.result.error()));
  EXPECT_EQ(slots.orchestrator.get(), running);
  EXPECT_TRUE(slots.api_shutdown.take());
  EXPECT_EQ(slots.mode.get(), ServiceMode::Embedded);
  EXPECT_EQ(slots.api_address.get(), "http://127.0.0.1:7340");
  EXPECT_TRUE(events.events().empty());
}

// Anything on the daemon's port, our user's (a daemon of another data directory) or another user's,
// refuses the install before the hand-over and is named: the services stay with the orchestrator.
TEST_F(InstallFromShell, AHeldDaemonPortRefusesTheInstallBeforeTheHandOver) {
  const PortListener ours{PortListener::Kind::Ours, 7333, "pid 4242 (/opt/other/corvane-daemon)", 4242};
  const PortListener other{PortListener::Kind::Other, 7333,
                           "another user's program (uid 65534, pid 77 (/usr/bin/python3))", 77};
  const struct {
    PortListener holder;
    std::string error;
  } cases[] = {
      {ours, "Port 7333 is held by pid 4242 (/opt/other/corvane-daemon); the daemon needs that port for its API"},
      {other,
       "Port 7333 is held by another user's program (uid 65534, pid 77 (/usr/bin/python3)); the daemon needs that "
       "port for its API"},
  };
  for (const auto& c : cases) {
    const auto outcome = install({}, {true}, /*daemon_beside=*/true, c.holder);
    EXPECT_EQ(outcome.result, std::unexpected(c.error));
    EXPECT_THAT(outcome.manager, ElementsAre("status")) << "nothing installed, nothing started";
  }
  EXPECT_THAT(after_setup(), ElementsAre("err ❌ Failed to install service: " + cases[0].error,
                                         "err ❌ Failed to install service: " + cases[1].error));
  EXPECT_EQ(slots.orchestrator.get(), running);
  EXPECT_TRUE(slots.api_shutdown.take());
  EXPECT_EQ(slots.mode.get(), ServiceMode::Embedded);
  EXPECT_EQ(slots.api_address.get(), "http://127.0.0.1:7340");
}

// The service manager fails once the services are handed over (systemctl exits 1): the daemon is
// asked to hand the services back, then its service is stopped, a new orchestrator takes the services back, serves its
// API and runs, the mode is embedded again and the page is told the embedded address; the road's error is the outcome.
TEST_F(InstallFromShell, ARoadThatFailsAfterTheHandOverTakesTheServicesBack) {
  const std::string failed = "Failed to install service: Command failed with exit code 1: Access denied";
  const auto outcome =
      install({.install = std::unexpected(std::string("Command failed with exit code 1: Access denied"))}, {});
  EXPECT_EQ(outcome.result, std::unexpected(failed));
  EXPECT_THAT(outcome.manager,
              ElementsAre("status", "status", "install " + (dir / "corvane-daemon").native(), "hand_over", "stop"));
  EXPECT_THAT(
      after_setup(),
      ElementsAre("out 🔁 Handing the services over to the daemon", "api shutdown fired", "orchestrator hand_over",
                  "out 🔁 Taking the services back from the daemon", "orchestrator create", "orchestrator serve_api",
                  "orchestrator start", "out ✅ Embedded Corvane orchestrator started successfully",
                  "out ✅ API server started on port 7340", "err ❌ Failed to install service: " + failed));
  ASSERT_EQ(factory.configs.size(), 1u);
  EXPECT_EQ(factory.configs[0].data_dir, dir / "data");
  EXPECT_EQ(slots.orchestrator.get(), factory.made);
  EXPECT_TRUE(slots.api_shutdown.take());
  EXPECT_EQ(slots.mode.get(), ServiceMode::Embedded);
  EXPECT_EQ(slots.api_address.get(), "http://127.0.0.1:7340");
}

TEST_F(InstallFromShell, ATakeBackThatFailsInPartIsSaidAfterTheRoadsError) {
  factory.serve_error = "Port 7340 on 127.0.0.1 is already in use by another user's program";
  const auto outcome = install({.start = std::unexpected(std::string("e"))}, {});
  EXPECT_EQ(outcome.result,
            std::unexpected(std::string("Failed to start service: e\n\nThe embedded orchestrator could not be "
                                        "brought back: Port 7340 on 127.0.0.1 is already in use by "
                                        "another user's program")));
  EXPECT_EQ(slots.orchestrator.get(), factory.made) << "the orchestrator runs the services without its API";
  EXPECT_FALSE(slots.api_shutdown.take());
  EXPECT_EQ(slots.mode.get(), ServiceMode::Embedded);
  EXPECT_FALSE(slots.api_address.get());
}

TEST_F(InstallFromShell, ASuccessfulRoadLeavesTheDaemonInCharge) {
  const auto outcome = install({}, {true});
  EXPECT_TRUE(outcome.result) << outcome.result.error();
  EXPECT_EQ(slots.orchestrator.get(), nullptr);
  EXPECT_EQ(slots.mode.get(), ServiceMode::External);
  EXPECT_EQ(slots.api_address.get(), "http://127.0.0.1:7333");
  EXPECT_TRUE(factory.configs.empty());
  EXPECT_EQ(events.events().back(), "service:ready Service ready");
}

}  // namespace
}  // namespace corvane::desktop
