// The start-up task over fakes: every line, event, dialog and pause of each road, in order, and the
// process's end on the failure roads.
#include "startup/startup_task.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <future>
#include <optional>

#include "orchestrator/data_dir_lock.h"
#include "service/fake_tools.h"
#include "service/service_installer.h"
#include "service/systemd_manager.h"
#include "startup/startup_fakes.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

using namespace corvane::desktop::testing;
using Lines = std::vector<std::string>;

// A daemon whose answers are fixed up front: the constructor sets the service manager's answer,
// the health and the result of the wait, while the listener can still be changed through the
// public members before a run. It has no transcript of its own; the only trace it leaves is the
// event of the wait, sent through the caller's sink.
class FakeDaemon : public DaemonService {
 public:
  FakeDaemon(std::expected<bool, std::string> installed, bool healthy, std::expected<void, std::string> waited)
      : installed_(std::move(installed)), healthy_(healthy), waited_(std::move(waited)) {}
  std::expected<bool, std::string> is_service_installed() override { return installed_; }
  // Hands out the queued answers one per call, then repeats `listener` for good. With {Ours,
  // Other} queued, the first call gives Ours, the second Other and a third the value of
  // `listener`, which is Ours unless a test changed it. This lets the port change hands in the
  // middle of a start-up.
  PortListener daemon_listener() override {
    if (later_listeners.empty()) return listener;
    // Copied before the pop, which destroys the element at the front.
    PortListener next = later_listeners.front();
    later_listeners.pop_front();
    return next;
  }
  bool is_daemon_healthy() override { return healthy_; }
  // A test that leaves this alone has a daemon of ours on 7333, the port in the external addresses
  // expected below.
  PortListener listener{PortListener::Kind::Ours, 7333, ""};
  std::deque<PortListener> later_listeners;  // answered first, in order
  // Sends its event before it answers, whatever the answer is, so the event line also stands in
  // the transcripts of a wait that fails.
  std::expected<void, std::string> wait_for_daemon_healthy(EventSink* events) override {
    if (events) events->send("service:health_check", "Waiting for service to become healthy");
    return waited_;
  }

 private:
  std::expected<bool, std::string> installed_;
  bool healthy_;
  std::expected<void, std::string> waited_;
};

// A default-constructed expected<void, ...> holds success.
const std::expected<void, std::string> kOk;
// Returns the bare unexpected, which converts to expected<bool, ...> as well as expected<void,
// ...>, so one helper serves the `installed`, `waited` and `start` columns.
std::unexpected<std::string> error(std::string text) { return std::unexpected(std::move(text)); }

// The opening that every transcript here shares; what follows depends on the service manager's
// answer.
const Lines kDetectingHead = {"pause 200", "out 🚀 Detecting Corvane service mode...",
                              "out 🔍 Detecting service mode..."};
// Ends with the create call and not with its outcome, so the road on which create fails can use
// this block too.
const Lines kEmbeddedDecided = {"out 💻 Using embedded Corvane mode",
                                "out 📍 Service mode: embedded",
                                R"(event service:mode "embedded")",
                                "out Starting embedded Corvane orchestrator...",
                                R"(event service:starting "Starting embedded Corvane...")",
                                "orchestrator create"};
// Follows kEmbeddedDecided only when nothing fails. The API is served before the orchestrator
// starts, and the page hears of readiness after both; the failure roads spell out their own lines
// instead, since they break off inside this block.
const Lines kEmbeddedStarted = {
    "orchestrator serve_api", "orchestrator start", "out ✅ Embedded Corvane orchestrator started successfully",
    "out ✅ API server started on port 7340", R"(event service:ready "Embedded Corvane is ready!")"};
// The last line comes from FakeDaemon's wait and not from the start-up task itself. It is part of
// the block because each external road here reaches the wait, including those that fail after it.
const Lines kExternalDecided = {"out 📍 Service mode: external", R"(event service:mode "external")",
                                "out Using external Corvane service",
                                R"(event service:starting "Connecting to external Corvane...")",
                                R"(event service:health_check "Waiting for service to become healthy")"};

// Copies the parts one after another into a single transcript, so that the named blocks above and
// the lines peculiar to one road can be mixed in a braced list.
Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One start-up over fakes, everything it does written into `t`.
struct Startup : StartupSurroundings {
  // The base is built before the members, so `t` exists when the factory is given it. The daemon
  // needs no `t`, as its event arrives through the sink passed to its wait.
  Startup(std::expected<bool, std::string> installed, bool healthy, std::expected<void, std::string> waited,
          std::optional<std::string> create_error, std::expected<void, std::string> start)
      : daemon(std::move(installed), healthy, std::move(waited)),
        factory(t, std::move(create_error), std::move(start)) {}

  // This name hides the base's run, so the call has to be qualified: an unqualified run(daemon,
  // factory) would find only this overload without parameters and would not compile.
  void run() { StartupSurroundings::run(daemon, factory); }

  FakeDaemon daemon;
  FakeFactory factory;
};

class StartupTaskTest : public ::testing::Test {
 protected:
  // Runs before each test, with a fresh TempDir because gtest builds a new fixture every time. The
  // final 1 overwrites values inherited from the user's session, which keeps the start-up out of
  // the real data and cache directories.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  }
  // The directory that the start-up is expected to derive from XDG_DATA_HOME. The lock test
  // depends on the match: a lock taken on another path would not stand in the start-up's way.
  std::filesystem::path data_dir() const { return dir / "data" / "com.corvaneapp.corvane"; }

  corvane::testing::TempDir dir;
};

// Runs one start-up per row and compares the whole transcript, so a line that is added, lost or
// moved fails the row. The rows vary five inputs: the service manager's answer, the health, the
// wait, the create error and the start result.
TEST_F(StartupTaskTest, EachRoadInOrder) {
  // Goes in as the create error and has to come out unchanged in three places: the error line, the
  // event and the dialog.
  const std::string boom = "Data directory is not writable";
  struct Case {
    std::string what;
    std::expected<bool, std::string> installed;
    bool healthy;
    std::expected<void, std::string> waited;
    std::optional<std::string> create_error;
    std::expected<void, std::string> start;
    Lines transcript;
    // What is left in the slots at the end. The two flags differ only in "start fails": the
    // orchestrator stays in its slot, while the API's shutdown has been fired and its sender is
    // gone.
    bool orchestrator_in_slot;
    bool sender_in_slot;
  };
  // The two external rows differ only in the result of the wait. When it fails, the road ends with
  // an error line and an error event, without the pause, the dialog and the exit that end the
  // "create fails" and "start fails" rows.
  const Case cases[] = {
      {"not installed", false, false, kOk, std::nullopt, kOk,
       join({kDetectingHead, {"out ❌ No external service installation found"}, kEmbeddedDecided, kEmbeddedStarted}),
       true, true},
      {"error checking", error("Failed to check service status: boom"), false, kOk, std::nullopt, kOk,
       join({kDetectingHead,
             {"out ⚠️  Error checking service installation: Failed to check service status: boom"},
             kEmbeddedDecided,
             kEmbeddedStarted}),
       true, true},
      {"installed, not healthy", true, false, kOk, std::nullopt, kOk,
       join({kDetectingHead,
             {"out ✅ External service found in system service manager",
              "out 🏥 External service health check: not healthy",
              "out ⚠️  External service installed but not healthy, will use embedded mode"},
             kEmbeddedDecided,
             kEmbeddedStarted}),
       true, true},
      {"installed and healthy", true, true, kOk, std::nullopt, kOk,
       join({kDetectingHead,
             {"out ✅ External service found in system service manager", "out 🏥 External service health check: healthy",
              "out 📡 Using external Corvane service"},
             kExternalDecided,
             {"out ✅ External Corvane is healthy", R"(event service:ready "External Corvane is ready!")"}}),
       false, false},
      {"external never healthy", true, true, error("Service failed to become healthy within 10 seconds"), std::nullopt,
       kOk,
       join(
           {kDetectingHead,
            {"out ✅ External service found in system service manager", "out 🏥 External service health check: healthy",
             "out 📡 Using external Corvane service"},
            kExternalDecided,
            {"err External Corvane service not healthy: Service failed to become healthy within 10 seconds",
             R"(event service:error "External service not healthy: Service failed to become healthy within 10 seconds")"}}),
       false, false},
      {"create fails", false, false, kOk, boom, kOk,
       join({kDetectingHead,
             {"out ❌ No external service installation found"},
             kEmbeddedDecided,
             {"err ❌ Failed to create embedded Corvane: " + boom,
              "event service:error \"Failed to create embedded Corvane: " + boom + "\"", "pause 3000",
              "dialog error ok Orchestrator Initialization Failed: Failed to initialize Corvane "
              "orchestrator.\n\nError: " +
                  boom + "\n\nThe application will now exit. Please restart to try again.",
              "out Graceful shutdown initiated: orchestrator initialization failed", "exit 1"}}),
       false, false},
      {"start fails", false, false, kOk, std::nullopt, error("Reconciler is already running"),
       join({kDetectingHead,
             {"out ❌ No external service installation found"},
             kEmbeddedDecided,
             {"orchestrator serve_api", "orchestrator start", "api shutdown fired",
              "err ❌ Failed to start embedded Corvane: Reconciler is already running",
              R"(event service:error "Failed to start embedded Corvane: Reconciler is already running")", "pause 3000",
              "dialog error ok Orchestrator Startup Failed: Failed to start Corvane orchestrator.\n\nError: Reconciler "
              "is "
              "already running\n\nThe application will now exit. Please restart to try again.",
              "out Graceful shutdown initiated: orchestrator startup failed", "exit 1"}}),
       true, false},
  };
  for (const Case& c : cases) {
    Startup startup(c.installed, c.healthy, c.waited, c.create_error, c.start);
    startup.run();
    const ShellSlots& slots = startup.slots;
    EXPECT_EQ(startup.t.lines(), c.transcript) << c.what;
    // The expected mode is read from the expected transcript, which saves a column: the event
    // occurs once in the two external rows and not at all in the others. The failure rows "create
    // fails" and "start fails" therefore still expect Embedded in the slot.
    const bool external = std::ranges::count(c.transcript, R"(event service:mode "external")") == 1;
    EXPECT_EQ(slots.mode.get(), external ? ServiceMode::External : ServiceMode::Embedded) << c.what;
    EXPECT_EQ(slots.orchestrator.get() != nullptr, c.orchestrator_in_slot) << c.what;
    // Goes through `startup.slots`, since `slots` is a const reference and serves the plain reads.
    EXPECT_EQ(startup.slots.api_shutdown.take().has_value(), c.sender_in_slot) << c.what;
    // The page is told the address of an API that runs: the embedded one once it listens, the
    // daemon's once its listener is found to be ours (healthy or not).
    std::optional<std::string> address;
    // Tied to the sender and not to the orchestrator. In "start fails" serve_api has run and the
    // orchestrator is in its slot, yet the API has been shut down again, so no address is
    // expected.
    if (c.sender_in_slot) address = "http://127.0.0.1:7340";
    if (external) address = "http://127.0.0.1:7333";
    EXPECT_EQ(slots.api_address.get(), address) << c.what;
  }
}

TEST_F(StartupTaskTest, TheOrchestratorRunsOnThePerUserDirectoriesWithTheDefaults) {
  Startup startup(false, false, kOk, std::nullopt, kOk);
  startup.run();
  // An ASSERT, because the next line reads element 0. The size of 1 also shows that a start-up
  // creates a single orchestrator.
  ASSERT_EQ(startup.factory.configs.size(), 1u);
  const OrchestratorConfig& c = startup.factory.configs[0];
  EXPECT_EQ(c.data_dir, data_dir());
  EXPECT_EQ(c.cache_dir, dir / "cache" / "com.corvaneapp.corvane");
  EXPECT_EQ(c.reconcile_interval, "5s");
  EXPECT_EQ(c.manifest_refresh_interval, "5m");
  EXPECT_EQ(c.ip_check_interval, "5s");
  EXPECT_EQ(c.forced_shutdown_timeout, "30s");
  EXPECT_EQ(c.max_parallel_downloads, 3u);
}

// A data directory that another orchestrator holds is another Corvane running: the shell uses it
// when it is a daemon of ours that answers, and never starts a second orchestrator on the same
// services; otherwise it cannot run and says so.
TEST_F(StartupTaskTest, ALockedDataDirectoryIsOurDaemonOrAFailureRoad) {
  // Held until the test ends, so both start-ups below meet the same taken lock.
  auto held = DataDirLock::acquire(data_dir());
  ASSERT_TRUE(held) << held.error().to_string();
  // The holder is this very test process, so the pid in the message is our own.
  const std::string in_use = "Data directory " + data_dir().string() + " is in use by another Corvane (pid " +
                             std::to_string(::getpid()) + ")";

  // Not installed but healthy: the service manager knows of no service, while the listener is ours
  // and answers. The taken lock then turns the embedded road into the external one before any
  // embedded mode is announced, so kEmbeddedDecided is absent from the transcript.
  Startup ours(false, true, kOk, std::nullopt, kOk);
  ours.run();
  EXPECT_EQ(
      ours.t.lines(),
      join({kDetectingHead,
            {"out ❌ No external service installation found", "out 🔒 " + in_use, "out 📡 Using external Corvane service"},
            kExternalDecided,
            {"out ✅ External Corvane is healthy", R"(event service:ready "External Corvane is ready!")"}}));
  EXPECT_EQ(ours.slots.mode.get(), ServiceMode::External);
  EXPECT_EQ(ours.slots.api_address.get(), "http://127.0.0.1:7333");

  // Another session's copy, with no daemon of ours answering: the failure road names the directory
  // and the other copy's pid.
  Startup other(false, false, kOk, std::nullopt, kOk);
  // Differs from the first start-up only in the health, which is now false. The road ends before a
  // mode is announced, so the transcript has no service:mode event.
  other.run();
  EXPECT_EQ(other.t.lines(),
            join({kDetectingHead,
                  {"out ❌ No external service installation found", "out 🔒 " + in_use,
                   "err ❌ Another Corvane is running: " + in_use,
                   "event service:error \"Another Corvane is running: " + in_use + "\"", "pause 3000",
                   "dialog error ok Corvane Already Running: Another Corvane is using the data directory.\n\nError: " +
                       in_use + "\n\nThe application will now exit. Please restart to try again.",
                   "out Graceful shutdown initiated: data directory in use", "exit 1"}}));
  // The factory records the configuration of each create, so an empty list means that no second
  // orchestrator was even built.
  EXPECT_TRUE(other.factory.configs.empty());
  EXPECT_FALSE(other.slots.api_address.get());
}

// The page is told only the address of an API that is ours: a port the embedded server cannot
// listen on ends the start-up, and a daemon's port that another user holds is not even probed.
TEST_F(StartupTaskTest, ThePageIsToldOnlyAnApiThatIsOurs) {
  const std::string taken = "Port 7340 on 127.0.0.1 is already in use by pid 4242 (/usr/bin/nc)";
  Startup port_taken(false, false, kOk, std::nullopt, kOk);
  // Set after construction and before the run, as the constructor has no parameter for it.
  port_taken.factory.serve_error = taken;
  port_taken.run();
  // The transcript has "orchestrator serve_api" but no "orchestrator start": a failure to listen
  // ends the road before any service is reconciled.
  EXPECT_EQ(port_taken.t.lines(),
            join({kDetectingHead,
                  {"out ❌ No external service installation found"},
                  kEmbeddedDecided,
                  {"orchestrator serve_api", "err ❌ Failed to serve the Corvane API: " + taken,
                   "event service:error \"Failed to serve the Corvane API: " + taken + "\"", "pause 3000",
                   "dialog error ok API Server Failed: Corvane cannot serve its control API.\n\nError: " + taken +
                       "\n\nThe application will now exit. Please restart to try again.",
                   "out Graceful shutdown initiated: api server failed", "exit 1"}}));
  EXPECT_FALSE(port_taken.slots.api_address.get());
  // A server that did not come up leaves no shutdown sender behind for a later exit to fire.
  EXPECT_FALSE(port_taken.slots.api_shutdown.take());

  // Registered, and something answers on 7333, but it is another user's: not probed, embedded.
  Startup stranger(true, true, kOk, std::nullopt, kOk);
  // The fake would report healthy if it were asked. The "not healthy" line in the transcript
  // therefore shows that the owner of the port is checked first and that a stranger's port rules
  // out the probe.
  stranger.daemon.listener = {PortListener::Kind::Other, 7333, "another user's program (uid 65534)"};
  stranger.run();
  EXPECT_EQ(stranger.t.lines(),
            join({kDetectingHead,
                  {"out ✅ External service found in system service manager",
                   "out ⚠️  Port 7333 is held by another user's program (uid 65534), not by the Corvane daemon",
                   "out 🏥 External service health check: not healthy",
                   "out ⚠️  External service installed but not healthy, will use embedded mode"},
                  kEmbeddedDecided,
                  kEmbeddedStarted}));
  EXPECT_EQ(stranger.slots.api_address.get(), "http://127.0.0.1:7340");

  // External, but once the wait is over another user's program holds 7333: the failure road.
  Startup replaced(true, true, kOk, std::nullopt, kOk);
  // One answer for each of the two checks. Detection sees Ours and chooses the external road; the
  // check after the wait sees Other and fails. With a single fixed listener both checks would
  // agree and this road could not be reached.
  replaced.daemon.later_listeners = {{PortListener::Kind::Ours, 7333, ""},
                                     {PortListener::Kind::Other, 7333, "another user's program (uid 65534)"}};
  replaced.run();
  const std::string held = "Port 7333 is held by another user's program (uid 65534)";
  // The mode was announced as external before the port changed hands, so kExternalDecided stays in
  // the transcript. Unlike a wait that merely fails, a stranger on the port ends the process.
  EXPECT_EQ(replaced.t.lines(),
            join({kDetectingHead,
                  {"out ✅ External service found in system service manager",
                   "out 🏥 External service health check: healthy", "out 📡 Using external Corvane service"},
                  kExternalDecided,
                  {"err ❌ The daemon's port is not ours: " + held,
                   "event service:error \"The daemon's port is not ours: " + held + "\"", "pause 3000",
                   "dialog error ok External Corvane Not Trusted: The program on the daemon's port is not this user's "
                   "Corvane daemon.\n\nError: " +
                       held + "\n\nThe application will now exit. Please restart to try again.",
                   "out Graceful shutdown initiated: daemon port not ours", "exit 1"}}));
  EXPECT_FALSE(replaced.slots.api_address.get());

  // External, and nothing listens on 7333 when the wait has failed: the page is not told 7333.
  Startup vanished(true, true, std::unexpected(std::string("Service failed to become healthy within 10 seconds")),
                   std::nullopt, kOk);
  // None answers both checks. At detection it does not rule out the health probe, which says
  // healthy, so the mode becomes External; after the failed wait it keeps the address unset.
  // Compare "external never healthy" above, where the listener is still ours and the page is told
  // 7333.
  vanished.daemon.listener = {PortListener::Kind::None, 7333, ""};
  vanished.run();
  EXPECT_EQ(vanished.slots.mode.get(), ServiceMode::External);
  EXPECT_FALSE(vanished.slots.api_address.get());
}

// A service manager that never answers holds the start-up only for its command's time limit (10 s
// in the product, 300 ms here): the status query fails with the limit's text and the start-up takes
// the embedded road, as for any failed status query.
TEST_F(StartupTaskTest, AHangingServiceManagerEndsInTheEmbeddedRoad) {
  FakeTools tools;
  // Sleeps for 120 s, longer than the 60 s the test allows, so the test can pass only when the
  // command is cut off and not because it ended by itself.
  tools.add("systemctl", "sleep 120");
  // The real installer over the real systemd manager, so that the time limit under test is the one
  // of the production code; only the tool and the length of the limit are replaced.
  DaemonInstaller installer({.service_manager = [&]() -> std::expected<std::unique_ptr<ServiceManager>, std::string> {
    return std::make_unique<SystemdUserManager>(tools.config_home() / "systemd" / "user",
                                                std::chrono::milliseconds(300));
  }});
  // Put together by hand, since Startup has a FakeDaemon built in and this test needs the
  // installer in its place.
  StartupSurroundings s;
  FakeFactory factory{s.t, std::nullopt, kOk};
  // Run on a thread of its own so that a hang becomes a failed assertion. The future is declared
  // after everything the lambda refers to: its destructor waits for the run, so an early return
  // from the ASSERT cannot destroy those objects under it.
  auto started = std::async(std::launch::async, [&] { s.run(installer, factory); });
  ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the start-up hangs on systemctl";
  // The same road as the "error checking" row, with real text in place of "boom". The wait above
  // must have found the run finished before the transcript is read here.
  EXPECT_EQ(s.t.lines(),
            join({kDetectingHead,
                  {"out ⚠️  Error checking service installation: Failed to check service status: Operation "
                   "timed out: 'systemctl' did not end within 300ms and was killed"},
                  kEmbeddedDecided,
                  kEmbeddedStarted}));
  EXPECT_EQ(s.slots.api_address.get(), "http://127.0.0.1:7340");
}

}  // namespace
}  // namespace corvane::desktop
