/*
 * Runs ServiceCommands over a real DaemonInstaller whose service manager, health probe and base
 * directory are fakes. A test scripts what the manager returns, dispatches a command and compares
 * the reply with the operations recorded on the way, so that an extra or missing step shows even
 * when the reply is right. Most tests go through one helper that waits for a single answer; the
 * burst test builds its own handler to hold a check open while further calls arrive.
 */
#include "service/service_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "service/installer_fakes.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

using ::testing::ElementsAre;
using Kind = ServiceState::Kind;

// The reply with the thread it was given on, so that a test can tell a worker from the caller.
struct Answered {
  BridgeReply reply;
  std::thread::id thread;
};

class ServiceCommandsTest : public ::testing::Test {
 protected:
  // Runs `name` through a handler over an installer with `script` and `probes`, and waits for
  // its answer.
  Answered call(const std::string& name, testing::ManagerScript script, std::vector<bool> probes = {},
                testing::Record* seen = nullptr, ServiceCommands::InstallRoad setup = {}) {
    // The installer uses the probe and the handler uses the installer, so they are declared in
    // that order and destroyed in the reverse one.
    testing::ScriptedProbe probe(std::move(probes));
    DaemonInstaller installer(testing::fake_ports(std::move(script), seen ? *seen : record, probe, dir.path()));
    ServiceCommands commands(installer, events, std::move(setup));
    std::promise<Answered> answered;
    auto future = answered.get_future();
    // The arguments hold a value no command knows, and the expected replies do not depend on it.
    const bool taken = commands.dispatch(name, nlohmann::json{{"ignored", true}}, [&](BridgeReply reply) {
      answered.set_value({std::move(reply), std::this_thread::get_id()});
    });
    EXPECT_TRUE(taken) << name;
    // Nobody would answer a call that was not taken, so waiting on the future would hang the test.
    if (!taken) return {std::unexpected("not taken"), {}};
    return future.get();
  }

  corvane::testing::TempDir dir;
  testing::Record record;
  testing::RecordingSink events;
};

TEST_F(ServiceCommandsTest, CheckServiceStatusProbesOnlyARegisteredDaemon) {
  struct Case {
    std::expected<ServiceState, std::string> status;
    std::vector<bool> probes;
    BridgeReply want;
    std::vector<std::string> want_record;
  };
  // The first and last cases script a healthy probe that must not be asked: `running` stays false
  // for an unregistered daemon, a failed status gives only its error, and neither record has a
  // "probe" entry.
  const Case cases[] = {
      {ServiceState{Kind::NotInstalled, std::nullopt}, {true}, R"({"installed":false,"running":false})", {"status"}},
      {ServiceState{Kind::Stopped, std::nullopt},
       {false},
       R"({"installed":true,"running":false})",
       {"status", "probe"}},
      {ServiceState{Kind::Running, std::nullopt}, {true}, R"({"installed":true,"running":true})", {"status", "probe"}},
      {std::unexpected("no bus"), {true}, std::unexpected("Failed to check service status: no bus"), {"status"}},
  };
  for (const Case& c : cases) {
    // A record for each case keeps the operations of earlier cases out of the comparison.
    testing::Record seen;
    const Answered answer = call("check_service_status", {.status = c.status}, c.probes, &seen);
    EXPECT_EQ(answer.reply, c.want);
    EXPECT_EQ(seen.entries(), c.want_record);
    EXPECT_NE(answer.thread, std::this_thread::get_id());  // a worker, never the caller
  }
}

TEST_F(ServiceCommandsTest, StartStopAndCleanupAnswerNullOrTheInstallersText) {
  struct Case {
    std::string name;
    testing::ManagerScript script;
    BridgeReply want;
    std::vector<std::string> want_record;
  };
  // The cleanup cases show the order of its steps. After a successful uninstall the status is
  // asked once more, to see that the label is gone; after a failed one it is not. The stop went
  // well in the last case, so its error has no second line.
  const Case cases[] = {
      {"start_daemon_service_cmd", {}, "null", {"start"}},  // no wait for health
      {"start_daemon_service_cmd",
       {.start = std::unexpected("e")},
       std::unexpected("Failed to start service: e"),
       {"start"}},
      {"stop_daemon_service_cmd", {}, "null", {"stop"}},
      {"stop_daemon_service_cmd",
       {.stop = std::unexpected("e")},
       std::unexpected("Failed to stop service: e"),
       {"stop"}},
      // A daemon that is not running still gets uninstalled: the stop's failure is dropped.
      {"cleanup_daemon_service", {.stop = std::unexpected("not loaded")}, "null", {"stop", "uninstall", "status"}},
      {"cleanup_daemon_service",
       {.uninstall = std::unexpected("e")},
       std::unexpected("Failed to uninstall service: e"),
       {"stop", "uninstall"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Record seen;
    EXPECT_EQ(call(c.name, c.script, {}, &seen).reply, c.want);
    EXPECT_EQ(seen.entries(), c.want_record);
  }
}

TEST_F(ServiceCommandsTest, SetupRunsTheInstallRoadWithItsEvents) {
  // A registered daemon that answers its probe ends the road at once, so just the checking and
  // ready events are sent.
  const Answered answer = call("setup_daemon_service", {.status = ServiceState{Kind::Running, std::nullopt}}, {true});
  EXPECT_EQ(answer.reply, BridgeReply("null"));
  EXPECT_THAT(events.events(),
              ElementsAre("service:checking Checking service status", "service:ready Service already running"));

  const Answered failed = call("setup_daemon_service", {});  // no daemon in the base directory
  ASSERT_FALSE(failed.reply);
  // Finding the text at position 0 makes this a test of the beginning; the paths that follow
  // depend on the temporary directory.
  EXPECT_EQ(failed.reply.error().rfind("Binary not found at:\n  ", 0), 0u) << failed.reply.error();
}

// The shell's own road (its hand-over and take-back) replaces the installer's, for the install only.
TEST_F(ServiceCommandsTest, TheShellsRoadRunsForTheInstallOnly) {
  // This road sends an event the installer does not use and fails, so both its event and its text
  // can be told from the installer's own.
  const ServiceCommands::InstallRoad road = [](EventSink& sink) -> std::expected<void, std::string> {
    sink.send("road", "ran");
    return std::unexpected("the shell's road failed");
  };
  // With this script the installer's road would have answered "null", so the error below can only
  // come from the road given.
  const testing::ManagerScript running{.status = ServiceState{Kind::Running, std::nullopt}};
  EXPECT_EQ(call("setup_daemon_service", running, {true}, nullptr, road).reply,
            BridgeReply(std::unexpect, "the shell's road failed"));
  EXPECT_THAT(events.events(), ElementsAre("road ran"));
  for (const char* name :
       {"check_service_status", "cleanup_daemon_service", "stop_daemon_service_cmd", "start_daemon_service_cmd"}) {
    (void)call(name, running, {true}, nullptr, road);
  }
  // The sink is shared by every call of the test, so the one event is still that of the install.
  EXPECT_EQ(events.events().size(), 1u);
}

TEST_F(ServiceCommandsTest, OtherNamesAreNotTaken) {
  testing::ScriptedProbe probe;
  DaemonInstaller installer(testing::fake_ports({}, record, probe, dir.path()));
  ServiceCommands commands(installer, events);
  // Near misses: a name cut short, other cases, a trailing space, an added character, the empty
  // name and a prefix. Any trimming, case folding or prefix matching in the lookup would take one
  // of them.
  for (const char* name : {"start_daemon_service", "setup_daemon", "Check_service_status", "CHECK_SERVICE_STATUS",
                           "check_service_status ", "stop_daemon_service_cmd2", "", "plugin:check_service_status"}) {
    EXPECT_FALSE(commands.dispatch(name, nullptr, [](BridgeReply) { ADD_FAILURE() << "answered"; })) << name;
  }
  // A refused name must not have reached the service manager either.
  EXPECT_TRUE(record.entries().empty());
}

// A burst of status checks: one runs at a time, and the calls that come while it runs share the
// next one, so that none is answered with a reading taken before it came. Here the daemon comes
// up while the first probe is under way: only the first call hears "not running".
TEST_F(ServiceCommandsTest, ABurstOfStatusChecksSharesTheCheckAfterTheOneRunning) {
  // `began` tells the test that the first probe is under way, and `release` lets that probe
  // finish.
  std::promise<void> began;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Atomic because the worker counts while the test's thread reads.
  std::atomic<int> probes = 0;
  testing::ScriptedProbe unused;
  InstallerPorts ports =
      testing::fake_ports({.status = ServiceState{Kind::Running, std::nullopt}}, record, unused, dir.path());
  ports.probe = [&] {
    // Checks after the first return at once. This also keeps `began` from being set twice, which
    // would throw.
    if (++probes > 1) return true;
    began.set_value();
    released.wait();  // the first check holds until every other call has come
    return false;
  };
  DaemonInstaller installer(ports);
  constexpr int kCalls = 300;
  // Declared outside the block below, because answers still write here while the handler's
  // destructor waits.
  std::mutex mu;
  std::vector<BridgeReply> replies;
  {
    ServiceCommands commands(installer, events);
    for (int i = 0; i < kCalls; ++i) {
      ASSERT_TRUE(commands.dispatch("check_service_status", nullptr, [&](BridgeReply reply) {
        std::lock_guard lock(mu);
        replies.push_back(std::move(reply));
      }));
      // Until the first probe has begun, a second call could still join the first check and be
      // told "not running". After this wait the other 299 are bound to come during it.
      if (i == 0) began.get_future().wait();
    }
    release.set_value();
  }  // waits for the checks
  // 300 calls cost two checks: the first serves one caller and the second the 299 that queued
  // meanwhile.
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(record.entries(), (std::vector<std::string>{"status", "status"}));
  ASSERT_EQ(replies.size(), std::size_t{kCalls});
  // The first check answers its caller before the second begins, so its reply is at the front.
  EXPECT_EQ(replies.front(), BridgeReply(R"({"installed":true,"running":false})"));
  EXPECT_EQ(std::count(replies.begin(), replies.end(), BridgeReply(R"({"installed":true,"running":true})")),
            kCalls - 1);
}

TEST(ServiceStatusJson, IsWrittenCompactlyInstalledFirst) {
  EXPECT_EQ(to_json_text({.installed = true, .running = false}), R"({"installed":true,"running":false})");
}

}  // namespace
}  // namespace corvane::desktop
