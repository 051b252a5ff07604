// The end of a watched process: the service's step runs at once, as its restart policy allows, at
// most once per interval; a long interval (30 s) leaves the wake-up as the only explanation.
#include <signal.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <filesystem>
#include <future>

#include "reconciler/loop/loop_fixture.h"
#include "testing/eventually.h"
#include "testing/manual_clock.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

// The pidfds this process holds open.
std::size_t open_pidfds() {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    if (fs::read_symlink(entry.path(), ec).native() == "anon_inode:[pidfd]") ++n;
  }
  return n;
}

class ExitStepTest : public testing::LoopFixture {
 protected:
  ExitStepTest() {
    ReconcilerConfig c = config();
    c.reconcile_interval = "30s";
    reconciler_.emplace(build(std::move(c)).value());
  }

  // A service that notes each of its starts in a file, then runs `rest`; restarts as `mode`
  // says, with no delay.
  Service noting_service(const std::string& name, const std::string& rest, RestartMode mode = RestartMode::Always) {
    Service service = script_service(name, "echo start >> '" + starts_file(name).native() + "'\n" + rest);
    service.restart.mode = mode;
    service.restart.delay = "0s";
    return service;
  }
  fs::path starts_file(const std::string& name) const { return tmp_ / (name + ".starts"); }
  std::size_t starts(const std::string& name) const {
    std::error_code ec;
    if (!fs::exists(starts_file(name), ec)) return 0;
    const std::string text = testing::read_file(starts_file(name));
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  ServiceState state_of(const std::string& name) {
    std::optional<ServiceInstance> found = run(reconciler().get_service(name));
    return found ? found->status.state : ServiceState::Stopped;
  }
  // Waits until `name`'s program runs (it has noted its start) and its process is watched; gives
  // its PID.
  std::uint32_t running_and_watched(const std::string& name) {
    EXPECT_TRUE(eventually(
        [&] { return pid_of(name) != 0 && starts(name) >= 1 && LoopState::exit_watches(reconciler()).watching(name); },
        30s));
    return pid_of(name);
  }
  void stop_loop() { EXPECT_TRUE(run(reconciler().stop())); }
};

TEST_F(ExitStepTest, AKilledServiceIsStartedAgainAtOnceAndOnlyOnce) {
  set_services({noting_service("web", "exec sleep 120")});
  pass();  // started before the loop's first pass, which then adopts and watches it
  ASSERT_TRUE(run(reconciler().start()));
  const std::uint32_t first = running_and_watched("web");
  ASSERT_NE(first, 0u);

  ::kill(-static_cast<pid_t>(first), SIGKILL);
  // Within a few seconds under load, while the next pass is 30 s away.
  ASSERT_TRUE(eventually([&] { return pid_of("web") != 0 && pid_of("web") != first; }, 15s));
  EXPECT_TRUE(eventually([&] { return LoopState::exit_watches(reconciler()).watching("web"); }));
  EXPECT_TRUE(eventually([&] { return marker("web") && marker("web")->restart.count == 1; })) << "a restart by policy";
  EXPECT_TRUE(eventually([&] { return starts("web") == 2; }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(starts("web"), 2u);
  EXPECT_EQ(state_of("web"), ServiceState::Running);

  // Killed again in the same pass: it was started since the pass began, so the next pass brings
  // it back (not within this test); its end is recorded at once.
  const std::uint32_t second = running_and_watched("web");
  ::kill(-static_cast<pid_t>(second), SIGKILL);
  EXPECT_TRUE(eventually([&] { return !marker("web"); }, 15s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(starts("web"), 2u);
  stop_loop();
}

// The way from the end to the new start is short: the clean-up's look for what the process left
// and the start's look for unrecorded processes share one reading of the process table.
TEST_F(ExitStepTest, ARestartAfterAKillReadsTheProcessTableOnce) {
  auto env = std::make_shared<testing::CountingEnv>();
  ReconcilerConfig c = config();
  c.reconcile_interval = "30s";
  reconciler_.emplace(build(std::move(c), Clock::system(), env).value());
  log::CaptureSink sink;
  set_services({noting_service("web", "exec sleep 120")});
  pass();
  ASSERT_TRUE(run(reconciler().start()));
  const std::uint32_t first = running_and_watched("web");
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(eventually([&] { return sink.contains_text("Reconciliation completed successfully with 1 actions"); }));
  const int before = env->table.scans.load();

  ::kill(-static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(
      eventually([&] { return starts("web") == 2 && LoopState::exit_watches(reconciler()).watching("web"); }, 15s));
  EXPECT_EQ(env->table.scans.load() - before, 1);
  EXPECT_NE(pid_of("web"), first);
  stop_loop();
}

TEST_F(ExitStepTest, NeverKeepsAKilledServiceDownAsFailed) {
  set_services({noting_service("once", "exec sleep 120", RestartMode::Never)});
  pass();
  ASSERT_TRUE(run(reconciler().start()));
  const std::uint32_t pid = running_and_watched("once");
  ASSERT_NE(pid, 0u);

  ::kill(-static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(eventually([&] { return state_of("once") == ServiceState::Failed; }, 15s));
  // The verdict outlives this orchestrator: the end's record is on file once the step kept it down.
  EXPECT_TRUE(eventually([&] { return fs::exists(tmp_ / "data" / "services" / "once" / "ended.json"); }));
  EXPECT_FALSE(marker("once"));
  EXPECT_FALSE(LoopState::exit_watches(reconciler()).watching("once"));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(starts("once"), 1u);
  EXPECT_EQ(state_of("once"), ServiceState::Failed);
  stop_loop();
}

TEST_F(ExitStepTest, AProgramThatExitsAtOnceStartsAtMostOncePerPass) {
  ReconcilerConfig c = config();
  c.reconcile_interval = "1s";
  reconciler_.emplace(build(std::move(c)).value());
  log::CaptureSink sink;
  set_services({noting_service("crash", "exit 1")});
  ASSERT_TRUE(run(reconciler().start()));
  // (on a busy machine a start may take longer than the rest of its pass: its process then runs
  // into the next pass and is started again at once, so the rule shows only over several starts)
  ASSERT_TRUE(eventually(
      [&] { return starts("crash") >= 4 && sink.contains_text("Service 'crash' was started since this pass began"); },
      60s));
  stop_loop();
  // The passes ('|') and the starts ('s'): every end is seen at once, and none starts the program
  // a second time within one pass.
  std::string seen;
  for (const log::Event& e : sink.events()) {
    if (e.message == "Starting reconciliation cycle") seen += '|';
    if (e.message.starts_with("Started binary service 'crash'")) seen += 's';
  }
  EXPECT_EQ(seen.find("ss"), std::string::npos) << seen;
}

// A step woken by an end starts the service again and saves the advanced restart record in a
// second write, under the service's lock. A pass whose discovery read the marker between the two
// writes and found the new process dead at once must record the end with the saved record, not
// with the fresh one it read: otherwise the count starts over and the policy is bypassed.
TEST_F(ExitStepTest, APassRecordsAnEndWithTheRecordSavedUnderTheServicesLock) {
  Service service = noting_service("crash", "exec sleep 120", RestartMode::Limited);
  service.restart.attempts = 1;
  service.restart.delay = "1h";
  set_services({service});
  pass();
  const std::optional<InstanceMarker> fresh = marker("crash");
  ASSERT_TRUE(fresh && fresh->process);
  ASSERT_EQ(fresh->restart.count, 0u);

  // The step that has just started the process still holds the lock; the process dies.
  ASSERT_TRUE(eventually([&] { return starts("crash") == 1; }));
  std::optional<async::KeyedMutex::Guard> step = reconciler().service_locks().try_lock("crash");
  ASSERT_TRUE(step);
  ::kill(-static_cast<pid_t>(fresh->process->pid), SIGKILL);
  ASSERT_TRUE(eventually([&] {
    Result<bool> alive = run(reconciler().discovery()->verify_instance(*fresh));
    return alive && !*alive;
  }));

  // The pass reads the fresh record and finds the process dead, then waits for the lock...
  log::CaptureSink sink;
  std::promise<Result<std::vector<ReconcileResult>>> done;
  std::future<Result<std::vector<ReconcileResult>>> finished = done.get_future();
  boost::asio::co_spawn(
      runtime_.executor(), [&]() -> boost::asio::awaitable<void> { done.set_value(co_await reconciler().reconcile()); },
      boost::asio::detached);
  ASSERT_TRUE(eventually([&] { return sink.contains_text("Cleaning up dead instance marker for service: crash"); }));
  // ... while the step saves the record of its restart and lets go.
  InstanceMarker restarted = *fresh;
  restarted.restart = reconciler().policy_enforcer().record_restart(service.restart, fresh->restart, now_utc());
  ASSERT_TRUE(reconciler().store()->save(restarted));
  step->unlock();

  ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
  Result<std::vector<ReconcileResult>> results = finished.get();
  ASSERT_TRUE(results);
  EXPECT_FALSE(find(*results, "crash", ReconcileAction::Kind::Start)) << "the limit of 1 restart was reached";
  const ReconcileResult* kept = find(*results, "crash", ReconcileAction::Kind::Nothing);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->new_state, ServiceState::Failed);
  std::optional<EndedInstance> ended = LoopState::notes(reconciler()).end("crash");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->restart.count, 1u);
  EXPECT_EQ(ended->restart.next_eligible, restarted.restart.next_eligible);
  EXPECT_EQ(starts("crash"), 1u);
  EXPECT_EQ(state_of("crash"), ServiceState::Failed);
}

TEST_F(ExitStepTest, AnInstanceAdoptedAfterARestartOfTheOrchestratorIsWatched) {
  const Service service = noting_service("kept", "exec sleep 120");
  set_services({service});
  ASSERT_EQ(pass().size(), 1u);  // started by a pass of this orchestrator, no loop running
  const std::uint32_t first = pid_of("kept");
  ASSERT_NE(first, 0u);
  EXPECT_EQ(LoopState::exit_watches(reconciler()).size(), 0u) << "watched only while the loop runs";

  // The next orchestrator over the same directories adopts it.
  ReconcilerConfig c = config();
  c.reconcile_interval = "30s";
  reconciler_.emplace(build(std::move(c)).value());
  set_services({service});
  ASSERT_TRUE(run(reconciler().start()));
  ASSERT_EQ(running_and_watched("kept"), first);

  ::kill(-static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(eventually([&] { return pid_of("kept") != 0 && pid_of("kept") != first; }, 15s));
  EXPECT_TRUE(eventually([&] { return starts("kept") == 2; }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(starts("kept"), 2u);
  stop_loop();
}

// A watch vouches for the very process it holds while it runs: not for another name, another
// start under the same PID, or a process that has ended.
TEST_F(ExitStepTest, AWatchShowsItsOwnProcessRunningUntilItEnds) {
  set_services({noting_service("kept", "exec sleep 120")});
  ASSERT_TRUE(run(reconciler().start()));
  const std::uint32_t pid = running_and_watched("kept");
  const std::optional<InstanceMarker> recorded = marker("kept");
  ASSERT_TRUE(recorded && recorded->process);
  const WatchedProcess held = watched_process(*recorded->process);
  ASSERT_EQ(held.pid, pid);
  EXPECT_TRUE(LoopState::exit_watches(reconciler()).runs("kept", held));
  EXPECT_FALSE(LoopState::exit_watches(reconciler()).runs("other", held));
  WatchedProcess later = held;
  later.started_at += 1h;
  EXPECT_FALSE(LoopState::exit_watches(reconciler()).runs("kept", later));
  if (held.kernel_start) {
    WatchedProcess other_ticks = held;
    ++other_ticks.kernel_start->ticks;
    EXPECT_FALSE(LoopState::exit_watches(reconciler()).runs("kept", other_ticks));
  }

  ::kill(-static_cast<pid_t>(pid), SIGSTOP);  // a stopped process still runs
  EXPECT_TRUE(LoopState::exit_watches(reconciler()).runs("kept", held));
  ::kill(-static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(eventually([&] { return !LoopState::exit_watches(reconciler()).runs("kept", held); }));
  stop_loop();
}

TEST_F(ExitStepTest, StopsAndRemovalsEndTheirWatchesAndLeaveNoDescriptor) {
  const std::size_t before = open_pidfds();
  set_services({noting_service("a", "exec sleep 120"), noting_service("b", "exec sleep 120"),
                noting_service("c", "exec sleep 120")});
  ASSERT_TRUE(run(reconciler().start()));
  ASSERT_TRUE(eventually(
      [&] { return LoopState::exit_watches(reconciler()).size() == 3 && starts("a") + starts("b") + starts("c") == 3; },
      30s));
  // A watch per instance, and the reaper's wait on each process the controller started.
  EXPECT_GE(open_pidfds(), before + 6);

  // "c" leaves the manifest: the pass that the new manifest wakes stops it as an orphan, and its
  // end wakes nothing.
  set_services({noting_service("a", "exec sleep 120"), noting_service("b", "exec sleep 120")});
  ASSERT_TRUE(eventually([&] { return !marker("c"); }, 30s));
  EXPECT_FALSE(LoopState::exit_watches(reconciler()).watching("c"));
  EXPECT_EQ(LoopState::exit_watches(reconciler()).size(), 2u);

  // The loop's stop ends every watch before it stops the services; nothing starts afterwards.
  stop_loop();
  EXPECT_EQ(LoopState::exit_watches(reconciler()).size(), 0u);
  EXPECT_FALSE(marker("a"));
  EXPECT_FALSE(marker("b"));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(marker("a"));
  EXPECT_FALSE(marker("b"));
  EXPECT_EQ(starts("a") + starts("b") + starts("c"), 3u);
  // Every pidfd has been closed.
  EXPECT_TRUE(eventually([&] { return open_pidfds() == before; })) << open_pidfds() << " open, " << before << " before";
}

// The wait between restarts by policy is measured on the monotonic clock: a step of the wall clock
// (back or forward a day) neither holds a crashed service down for the step nor lets it come back
// before its delay.
TEST_F(ExitStepTest, AStepOfTheWallClockNeitherDelaysNorHastensACrashRestart) {
  for (const std::chrono::hours step : {-24h, 24h}) {
    SCOPED_TRACE(step.count());
    auto clock = std::make_shared<testing::ManualClock>();
    ReconcilerConfig c = config();
    c.reconcile_interval = "1s";
    reconciler_.emplace(build(std::move(c), clock).value());
    const std::string name = step < 0h ? "back" : "forward";
    Service crash = noting_service(name, "exit 1");
    crash.restart.delay = "5s";
    crash.restart.max_delay = "1m";
    set_services({crash});
    ASSERT_TRUE(run(reconciler().start()));

    // The first restart after a crash is immediate; the next one waits the 5 s delay.
    ASSERT_TRUE(eventually([&] { return starts(name) >= 2; }, 30s));
    const auto second_start = std::chrono::steady_clock::now();
    clock->step_wall(step);
    ASSERT_TRUE(eventually([&] { return starts(name) >= 3; }, 30s)) << "held down by the step";
    EXPECT_GE(std::chrono::steady_clock::now() - second_start, 3s) << "came back before its delay";
    stop_loop();
  }
}

}  // namespace
}  // namespace corvane
