#include "reconciler/loop/reconcile_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>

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
  EXPECT_TRUE(sink.contains(log::Level::Debug, kReconcilerTarget, "Reconciliation completed successfully with 0 actions"));
  sink.clear();
  log_pass_results({
      ReconcileResult{"a", ReconcileAction::Kind::Start, true, std::nullopt, ServiceState::Stopped, ServiceState::Running},
      ReconcileResult{"b", ReconcileAction::Kind::Restart, false, std::nullopt, ServiceState::Running, ServiceState::Failed},
      ReconcileResult{"c", ReconcileAction::waiting_for_dependency("dependency 'a' health check pending"), true,
                      "Waiting for dependency: dependency 'a' health check pending", ServiceState::Stopped,
                      ServiceState::Stopped},
  });
  EXPECT_TRUE(sink.contains(log::Level::Warn, kReconcilerTarget, "Reconciliation completed with 1 failures out of 3 actions"));
  EXPECT_TRUE(sink.contains(log::Level::Error, kReconcilerTarget, "Service 'b' Restart failed: unknown error"));
  EXPECT_FALSE(sink.contains_text("Service 'c'"));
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
  r.stopped_on_request().insert("api");

  ASSERT_TRUE(run(r.start()));
  EXPECT_FALSE(r.stopped_on_request().contains("api"));
  Status again = run(r.start());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "State error: Reconciler is already running");
  ASSERT_TRUE(eventually([&] { return r.heartbeat().get().has_value(); }));
  EXPECT_TRUE(run(r.is_running()));
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "Reconciliation loop started with interval: 100ms"));
  // Several ticks pass: the loop keeps its interval.
  ASSERT_TRUE(eventually([&] {
    auto events = sink.events();
    return std::count_if(events.begin(), events.end(), [](const log::Event& e) {
             return e.message == "Starting reconciliation cycle";
           }) >= 3;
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
  EXPECT_TRUE(r.heartbeat().get().has_value());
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
  ASSERT_TRUE(eventually([&] { return r.heartbeat().get().has_value(); }));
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

TEST_F(LoopTest, APassStuckInBlockingWorkIsSeenAsHungAndTheLoopRecovers) {
  use(fast());
  Reconciler& r = reconciler();
  // Both threads of the blocking pool are held: discovery cannot read the markers, the pass waits.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch holding(2);
  for (int i = 0; i < 2; ++i) {
    boost::asio::post(runtime_.blocking(), [released, &holding] {
      holding.count_down();
      released.wait();
    });
  }
  holding.wait();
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
