#include "reconciler/loop/reconcile_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "reconciler/loop/loop_fixture.h"
#include "testing/manual_clock.h"
#include "util/log.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using TickClock = TickSchedule::Clock;

TEST(TickScheduleTest, FirstTickAtOnceOverrunTicksTakenOnceThenBackOnTheGrid) {
  const TickClock::time_point t0{};
  TickSchedule schedule(t0, 5s);
  EXPECT_EQ(schedule.due(), t0);
  schedule.take(t0);
  EXPECT_EQ(schedule.due(), t0 + 5s);
  schedule.take(t0 + 5s);  // on time
  EXPECT_EQ(schedule.due(), t0 + 10s);
  // A 7 s cycle from 10 s overran the tick of 15 s: it is taken at 17 s, the next is at 20 s.
  schedule.take(t0 + 17s);
  EXPECT_EQ(schedule.due(), t0 + 20s);
  // A cycle that overran three ticks: they count as one.
  schedule.take(t0 + 36s);
  EXPECT_EQ(schedule.due(), t0 + 40s);
}

TEST(TickScheduleTest, SaturatingTimes) {
  EXPECT_EQ(saturating_times(1500ms, 2), 3s);
  EXPECT_EQ(saturating_times(Duration::max() / 2, 3), Duration::max());
  EXPECT_EQ(saturating_times(5s, 0), Duration::zero());
}

TEST(PassReportTest, CountsFailuresAndNamesEach) {
  log::CaptureSink sink;
  log_pass_results({});
  EXPECT_TRUE(
      sink.contains(log::Level::Debug, kReconcilerTarget, "Reconciliation completed successfully with 0 actions"));
  sink.clear();
  log_pass_results({
      ReconcileResult{"a", ReconcileAction::Kind::Start, true, std::nullopt, ServiceState::Stopped,
                      ServiceState::Running},
      ReconcileResult{"b", ReconcileAction::Kind::Restart, false, std::nullopt, ServiceState::Running,
                      ServiceState::Failed},
      ReconcileResult{"c", ReconcileAction::waiting_for_dependency("dependency 'a' health check pending"), true,
                      "Waiting for dependency: dependency 'a' health check pending", ServiceState::Stopped,
                      ServiceState::Stopped},
  });
  EXPECT_TRUE(
      sink.contains(log::Level::Warn, kReconcilerTarget, "Reconciliation completed with 1 failures out of 3 actions"));
  EXPECT_TRUE(sink.contains(log::Level::Error, kReconcilerTarget, "Service 'b' Restart failed: unknown error"));
  EXPECT_FALSE(sink.contains_text("Service 'c'"));
}

// A failure that every pass meets again: written when it appears and when its text changes, its
// end once, with the passes it lasted. Each step of the table is one report.
TEST(PassReportTest, ALastingFailureIsWrittenWhenItAppearsChangesAndEnds) {
  using Kind = ReconcileAction::Kind;
  const auto failed = [](const char* name, const char* error) {
    return ReconcileResult{name, Kind::Start, false, std::string(error), ServiceState::Stopped, ServiceState::Failed};
  };
  const auto ran = [](const char* name) {
    return ReconcileResult{name, Kind::Start, true, std::nullopt, ServiceState::Stopped, ServiceState::Running};
  };
  const ReconcileResult downloading{"d",
                                    Kind::Start,
                                    false,
                                    "Service 'd' error: Download started in background",
                                    ServiceState::Stopped,
                                    ServiceState::Downloading};
  const ReconcileResult orphan_stopped{
      "a", Kind::Stop, true, std::nullopt, ServiceState::Running, ServiceState::Stopped};
  const std::string summary_1_of_2 = "Reconciliation completed with 1 failures out of 2 actions";
  const std::string a_taken = "Service 'a' Start failed: Port 1 is already in use";
  struct Step {
    const char* what;
    std::vector<ReconcileResult> results;
    bool whole_pass;
    std::vector<std::string> lines;  // every line written, in order
  };
  const Step steps[] = {
      {"appears",
       {failed("a", "Port 1 is already in use"), downloading},
       true,
       {"INFO Service 'd' Start pending: Service 'd' error: Download started in background", "WARN " + summary_1_of_2,
        "ERROR " + a_taken}},
      {"again", {failed("a", "Port 1 is already in use"), downloading}, true, {}},
      {"again, an orphan stop beside it",
       {failed("a", "Port 1 is already in use"), downloading, orphan_stopped},
       true,
       {"WARN Reconciliation completed with 1 failures out of 3 actions"}},
      {"again", {failed("a", "Port 1 is already in use"), downloading}, true, {"WARN " + summary_1_of_2}},
      {"another text",
       {failed("a", "Binary not found"), downloading},
       true,
       {"WARN " + summary_1_of_2, "ERROR Service 'a' Start failed: Binary not found"}},
      {"a single step's failure beside it",
       {failed("b", "Port 2 is already in use")},
       false,
       {"WARN Reconciliation completed with 1 failures out of 1 actions",
        "ERROR Service 'b' Start failed: Port 2 is already in use"}},
      {"ends",
       {ran("a"), downloading},
       true,
       {"INFO Service 'a' no longer fails after 5 passes (last: Service 'a' Start failed: Binary not found)"}},
      {"ended already", {ran("a"), downloading}, true, {}},
      {"b left the passes: forgotten",
       {failed("b", "Port 2 is already in use")},
       true,
       {"WARN Reconciliation completed with 1 failures out of 1 actions",
        "ERROR Service 'b' Start failed: Port 2 is already in use"}},
  };
  log::CaptureSink sink;
  for (const Step& step : steps) {
    sink.clear();
    if (step.whole_pass) {
      log_pass_results(step.results);
    } else {
      log_step_results(step.results);
    }
    std::vector<std::string> lines;
    for (const log::Event& e : sink.events()) {
      if (e.level != log::Level::Debug) lines.push_back(std::string(log::level_name(e.level)) + " " + e.message);
    }
    EXPECT_EQ(lines, step.lines) << step.what;
  }
}

class LoopTest : public testing::LoopFixture {
 protected:
  ReconcilerConfig fast() const {
    ReconcilerConfig c = config();
    c.reconcile_interval = "100ms";
    return c;
  }
  void use(ReconcilerConfig c) { reconciler_.emplace(build(std::move(c)).value()); }
};

TEST_F(LoopTest, StartRunsTheFirstPassAtOnceAndStopEndsTheLoopThenStopsServices) {
  use(fast());
  Reconciler& r = reconciler();
  log::CaptureSink sink;
  EXPECT_FALSE(run(r.is_running()));
  EXPECT_TRUE(sink.events().empty());
  r.request_stop("api");

  ASSERT_TRUE(run(r.start()));
  EXPECT_FALSE(r.stopped_on_request("api"));
  Status again = run(r.start());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "State error: Reconciler is already running");
  ASSERT_TRUE(eventually([&] { return LoopState::heartbeat(r).get().has_value(); }));
  EXPECT_TRUE(run(r.is_running()));
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "Reconciliation loop started with interval: 100ms"));
  // Several ticks pass: the loop keeps its interval.
  ASSERT_TRUE(eventually([&] {
    auto events = sink.events();
    return std::count_if(events.begin(), events.end(),
                         [](const log::Event& e) { return e.message == "Starting reconciliation cycle"; }) >= 3;
  }));

  ASSERT_TRUE(run(r.stop()));
  const std::vector<std::string> order = {"Stopping reconciliation loop", "Reconciliation loop cancelled",
                                          "Reconciliation loop stopped", "Stopping all services",
                                          "No services to stop"};
  auto events = sink.events();
  auto at = events.begin();
  for (const std::string& text : order) {
    at = std::find_if(at, events.end(), [&](const log::Event& e) { return e.message == text; });
    ASSERT_NE(at, events.end()) << text;
  }
  EXPECT_FALSE(run(r.is_running()));
  // The heartbeat stays; a new loop can start.
  EXPECT_TRUE(LoopState::heartbeat(r).get().has_value());
  ASSERT_TRUE(run(r.start()));
  ASSERT_TRUE(run(r.stop()));
  // A second stop finds no loop and still stops all services.
  sink.clear();
  ASSERT_TRUE(run(r.stop()));
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "Reconciliation loop stopped"));
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "No services to stop"));
}

// The heartbeat's age is measured on the monotonic clock: setting the wall clock back or forward
// changes nothing, while three intervals without a heartbeat make the loop hung.
TEST_F(LoopTest, OnlyTimePassingAgesTheHeartbeatNotASetWallClock) {
  auto clock = std::make_shared<testing::ManualClock>();
  ReconcilerConfig slow = config();
  slow.reconcile_interval = "1h";  // one pass at the start, then the loop waits
  reconciler_.emplace(build(slow, clock).value());
  Reconciler& r = reconciler();
  ASSERT_TRUE(run(r.start()));
  ASSERT_TRUE(eventually([&] { return LoopState::heartbeat(r).get().has_value(); }));
  log::CaptureSink sink;
  clock->step_wall(-1h);  // the heartbeat would lie an hour in the future on the wall clock
  EXPECT_TRUE(run(r.is_running()));
  clock->step_wall(5h);
  EXPECT_TRUE(run(r.is_running()));
  clock->advance(2h);  // below 3 x 1 h
  EXPECT_TRUE(run(r.is_running()));
  EXPECT_FALSE(sink.contains_text("HUNG"));
  clock->advance(1h + 1s);
  EXPECT_FALSE(run(r.is_running()));
  EXPECT_TRUE(sink.contains(log::Level::Warn, kReconcilerTarget,
                            "Reconciliation loop appears HUNG (last heartbeat 10801 seconds ago, max allowed 10800s)"));
  // Hung or not, the loop is registered until it is stopped; a new loop beats at once.
  EXPECT_FALSE(run(r.start()));
  ASSERT_TRUE(run(r.stop()));
  EXPECT_TRUE(run(r.start()));
  ASSERT_TRUE(eventually([&] { return run(r.is_running()); }));
  ASSERT_TRUE(run(r.stop()));
}

// A manifest that was set starts the next pass at once, not an interval later; the ticks keep
// their schedule, so an hour's interval runs no further pass by itself.
TEST_F(LoopTest, ASetManifestStartsThePassAtOnce) {
  ReconcilerConfig slow = config();
  slow.reconcile_interval = "1h";
  use(slow);
  Reconciler& r = reconciler();
  log::CaptureSink sink;
  const auto cycles = [&] {
    auto events = sink.events();
    return std::count_if(events.begin(), events.end(),
                         [](const log::Event& e) { return e.message == "Starting reconciliation cycle"; });
  };
  const auto passes_done = [&] {
    auto events = sink.events();
    return std::count_if(events.begin(), events.end(), [](const log::Event& e) {
      return e.message == "Reconciliation completed successfully with 0 actions";
    });
  };
  ASSERT_TRUE(run(r.start()));
  ASSERT_TRUE(eventually([&] { return passes_done() == 1; }));
  auto manifest = std::make_shared<Manifest>();
  manifest->version = "one";
  r.set_manifest(manifest);
  ASSERT_TRUE(eventually([&] { return passes_done() == 2; }));
  // Two sets in a row while no pass runs: one pass meets both, or at most one more follows.
  r.set_manifest(manifest);
  r.set_manifest(manifest);
  ASSERT_TRUE(eventually([&] { return passes_done() >= 3; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(cycles(), 4);
  ASSERT_TRUE(run(r.stop()));
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "Reconciliation loop cancelled"));
}

TEST_F(LoopTest, APassStuckInBlockingWorkIsSeenAsHungAndTheLoopRecovers) {
  use(fast());
  Reconciler& r = reconciler();
  // Both threads of the blocking pool are held: discovery cannot read the markers, the pass waits.
  std::promise<void> release = hold_blocking_pool();
  log::CaptureSink sink;
  ASSERT_TRUE(run(r.start()));
  ASSERT_TRUE(eventually([&] { return !run(r.is_running()); }));
  EXPECT_TRUE(sink.contains_text("Reconciliation loop appears HUNG"));
  release.set_value();
  ASSERT_TRUE(eventually([&] { return run(r.is_running()); }));
  ASSERT_TRUE(run(r.stop()));
}

}  // namespace
}  // namespace corvane
