/*
 * Checks the restart rules with fixed times, so that apart from the clock-reading form no result
 * depends on when the tests run. The early tests take one rule at a time: mode and attempts, the
 * eligibility time, failed health checks and the backoff. The later ones chain the calls, feeding
 * the record that one restart returns into the next decision, as a caller must. Log events are
 * captured where the reason for a refusal matters, since the bool alone does not tell a spent
 * limit from a wait.
 */
#include "reconciler/policy/policy_enforcer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "util/log.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The default texts equal the enforcer's own fallbacks, so a test that leaves them out runs with
// the default backoff.
RestartConfig policy(RestartMode mode, std::uint32_t attempts, std::string delay = "15s",
                     std::string max_delay = "5m") {
  return RestartConfig{mode, attempts, std::move(delay), std::move(max_delay)};
}

// Leaves `last_restart` and `consecutive_failures` at their defaults, as the permission calls read
// neither.
RestartInfo record(std::uint32_t count, std::optional<Timestamp> next_eligible = std::nullopt) {
  RestartInfo info;
  info.count = count;
  info.next_eligible = next_eligible;
  return info;
}

// The nine-digit fraction makes a step of 1ns visible in the formatted time: ...789Z becomes
// ...790Z.
const Timestamp kNow = *parse_rfc3339("2026-03-04T05:06:07.123456789Z");

TEST(PolicyEnforcerTest, ModeAndAttemptsDecideFirst) {
  struct Case {
    RestartMode mode;
    std::uint32_t attempts;
    std::uint32_t count;
    bool allowed;
    const char* message;
  };
  // The limited rows sit on both sides of the limit: count 2 of 3 passes, 3 of 3 is refused, and 7
  // of 3 stays refused, so the test is not for equality. With 0 attempts even the first restart is
  // refused, while Always ignores its attempts altogether.
  const Case cases[] = {
      {RestartMode::Never, 3, 0, false, "Restarts not allowed: mode=Never, attempts=0/3"},
      {RestartMode::Limited, 3, 2, true, "Service is eligible for restart"},
      {RestartMode::Limited, 3, 3, false, "Restarts not allowed: mode=Limited, attempts=3/3"},
      {RestartMode::Limited, 3, 7, false, "Restarts not allowed: mode=Limited, attempts=7/3"},
      {RestartMode::Limited, 0, 0, false, "Restarts not allowed: mode=Limited, attempts=0/0"},
      {RestartMode::Always, 3, 1000, true, "Service is eligible for restart"},
  };
  PolicyEnforcer enforcer;
  for (const Case& c : cases) {
    // A new sink for each row, so that the single event expected below belongs to this decision
    // alone.
    log::CaptureSink sink;
    EXPECT_EQ(enforcer.should_restart(policy(c.mode, c.attempts), record(c.count), kNow), c.allowed) << c.message;
    ASSERT_EQ(sink.events().size(), 1u) << c.message;
    EXPECT_EQ(sink.events()[0].message, c.message);
    EXPECT_EQ(sink.events()[0].target, kPolicyTarget);
    EXPECT_EQ(sink.events()[0].level, c.allowed ? log::Level::Info : log::Level::Debug);
  }
}

// A wait of one nanosecond still refuses, and a time equal to now is allowed.
TEST(PolicyEnforcerTest, NextEligibleTimeIsComparedToTheNanosecond) {
  PolicyEnforcer enforcer;
  const RestartConfig always = policy(RestartMode::Always, 3);
  {
    log::CaptureSink sink;
    EXPECT_FALSE(enforcer.should_restart(always, record(0, kNow + 1ns), kNow));
    EXPECT_TRUE(sink.contains(log::Level::Debug, kPolicyTarget,
                              "Not eligible for restart until 2026-03-04T05:06:07.123456790Z"));
  }
  EXPECT_FALSE(enforcer.should_restart(always, record(0, kNow + 1s), kNow));
  EXPECT_TRUE(enforcer.should_restart(always, record(0, kNow), kNow));
  EXPECT_TRUE(enforcer.should_restart(always, record(0, kNow - 1s), kNow));
  // The clock-reading form: one second ahead of the real clock is refused, one behind allowed.
  EXPECT_FALSE(enforcer.should_restart(always, record(0, now_utc() + 1s)));
  // The enforcer reads the clock after this argument was computed, so the tests of this form keep
  // a full second of distance instead of comparing for equality.
  EXPECT_TRUE(enforcer.should_restart(always, record(0, now_utc() - 1s)));
}

// The record is refused on both grounds here, so the one event with the mode's text shows that the
// decision ended before the wait was looked at.
TEST(PolicyEnforcerTest, RefusalByModeIsDecidedBeforeTheEligibilityTime) {
  log::CaptureSink sink;
  EXPECT_FALSE(PolicyEnforcer().should_restart(policy(RestartMode::Never, 3), record(0, kNow + 1h), kNow));
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].message, "Restarts not allowed: mode=Never, attempts=0/3");
}

// Status and failure count have to agree: the unhealthy rows cross the threshold at 3 of 3 and at
// 1 of 1, and stay above it at 7 of 3.
TEST(PolicyEnforcerTest, AHealthRestartNeedsRetriesFailedChecksInARow) {
  struct Case {
    HealthStatus status;
    std::uint32_t failures;
    std::uint32_t retries;
    bool restart;
  };
  const Case cases[] = {
      {HealthStatus::unhealthy("Connection refused"), 1, 3, false},  // one failed check after a start
      {HealthStatus::unhealthy("Connection refused"), 2, 3, false},
      {HealthStatus::unhealthy("Connection refused"), 3, 3, true},
      {HealthStatus::unhealthy("Connection refused"), 7, 3, true},
      {HealthStatus::unhealthy("Connection refused"), 1, 1, true},
      {HealthStatus::unhealthy("Connection refused"), 50, 0, false},  // 0: never for health
      {HealthStatus::healthy(), 0, 3, false},
      {HealthStatus::unknown(), 0, 3, false},
  };
  for (const Case& c : cases) {
    HealthInfo health;
    health.status = c.status;
    health.consecutive_failures = c.failures;
    HealthCheckConfig check;
    check.retries = c.retries;
    EXPECT_EQ(PolicyEnforcer::unhealthy_enough(health, check), c.restart)
        << c.status.debug_string() << " " << c.failures << "/" << c.retries;
  }
}

// From 15s the doubling gives 30s, 60s, 120s and 240s; the next step would be 480s and is cut to
// 300s. The huge restart counts also show that the loop ends early, at the cap or for a zero
// delay, and a delay above the cap is cut even before any restart.
TEST(PolicyEnforcerTest, BackoffDoublesFromTheDelayUpToTheCap) {
  const RestartConfig config = policy(RestartMode::Always, 3, "15s", "5m");
  EXPECT_EQ(PolicyEnforcer::backoff(config, 0), 15s);
  EXPECT_EQ(PolicyEnforcer::backoff(config, 1), 30s);
  EXPECT_EQ(PolicyEnforcer::backoff(config, 4), 240s);
  EXPECT_EQ(PolicyEnforcer::backoff(config, 5), 300s);
  EXPECT_EQ(PolicyEnforcer::backoff(config, std::numeric_limits<std::uint32_t>::max()), 300s);
  EXPECT_EQ(PolicyEnforcer::backoff(policy(RestartMode::Always, 3, "10m", "5m"), 0), 300s);
  EXPECT_EQ(PolicyEnforcer::backoff(policy(RestartMode::Always, 3, "0s", "5m"), 1'000'000'000u), 0s);
  // Texts that do not parse count as the defaults.
  EXPECT_EQ(PolicyEnforcer::backoff(policy(RestartMode::Always, 3, "soon", "later"), 1), 30s);
}

// Follows one record through two allowed restarts and the refusal after them, then tries the upper
// ends of the counters and of the time range.
TEST(PolicyEnforcerTest, PolicyRestartAdvancesTheRecordUntilLimitedStops) {
  PolicyEnforcer enforcer;
  const RestartConfig limited = policy(RestartMode::Limited, 2, "1s", "3s");
  RestartInfo info;
  Timestamp now = kNow;
  ASSERT_TRUE(enforcer.should_restart(limited, info, now));
  info = enforcer.record_restart(limited, info, now);
  EXPECT_EQ(info.count, 1u);
  EXPECT_EQ(info.consecutive_failures, 1u);
  EXPECT_EQ(info.last_restart, now);
  EXPECT_EQ(info.next_eligible, now + 1s);
  EXPECT_FALSE(enforcer.should_restart(limited, info, now + 999ms));

  // Lands exactly on `next_eligible`, the first moment at which the second restart is allowed.
  now += 1s;
  ASSERT_TRUE(enforcer.should_restart(limited, info, now));
  info = enforcer.record_restart(limited, info, now);
  EXPECT_EQ(info.count, 2u);
  EXPECT_EQ(info.next_eligible, now + 2s);
  // The 2s wait is long over after an hour, so only count 2 of 2 attempts can refuse.
  EXPECT_FALSE(enforcer.should_restart(limited, info, now + 1h));  // the limit is reached

  // Counters saturate instead of wrapping, and a far eligibility time stays representable.
  RestartInfo full = record(std::numeric_limits<std::uint32_t>::max());
  full.consecutive_failures = std::numeric_limits<std::uint32_t>::max();
  // A count at the maximum gives the full 5m backoff, counted from one second before the last
  // representable time, so a plain addition would overflow; the result has to stop at
  // Timestamp::max().
  RestartInfo after = enforcer.record_restart(policy(RestartMode::Always, 0, "1s", "5m"), full, Timestamp::max() - 1s);
  EXPECT_EQ(after.count, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(after.consecutive_failures, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(after.next_eligible, Timestamp::max());
}

// A crash loop as the reconciler runs it: each time the process ends, the record after the run
// decides whether and when it is started again, and the restart advances that record.
TEST(PolicyEnforcerTest, AProcessThatEndsIsRestartedAsItsPolicyAllows) {
  struct Crash {
    Duration ran;                          // from its (re)start to its end
    std::optional<Duration> restarted_in;  // from its end to the restart; none: kept down
    std::uint32_t count_after = 0;
  };
  struct Case {
    const char* name;
    RestartConfig config;
    std::vector<Crash> crashes;
  };
  // Runs of 0s make the gap from end to restart equal the recorded backoff, which counts from the
  // previous restart and not from the end. In the row with a 5s run, 5s exceeds the 4s cap, so the
  // record starts afresh: restart at once, count 1, and the next wait is 1s again. A run of
  // exactly 4s keeps its record, and count 1 of 1 then refuses.
  const Case cases[] = {
      {"never stays down", policy(RestartMode::Never, 3, "1s", "1m"), {{0s, std::nullopt}}},
      {"limited: its attempts, then down",
       policy(RestartMode::Limited, 2, "1s", "1m"),
       {{0s, 0s, 1}, {0s, 1s, 2}, {0s, std::nullopt}}},
      {"always: at once, then the backoff doubling up to max_delay",
       policy(RestartMode::Always, 0, "1s", "4s"),
       {{0s, 0s, 1}, {0s, 1s, 2}, {0s, 2s, 3}, {0s, 4s, 4}, {0s, 4s, 5}}},
      {"always: a run longer than max_delay starts afresh",
       policy(RestartMode::Always, 0, "1s", "4s"),
       {{0s, 0s, 1}, {0s, 1s, 2}, {5s, 0s, 1}, {0s, 1s, 2}}},
      {"limited: a long run gives the attempts back",
       policy(RestartMode::Limited, 1, "1s", "5m"),
       {{0s, 0s, 1}, {5min + 1s, 0s, 1}, {0s, std::nullopt}}},
      {"limited: a run of exactly max_delay is no long run",
       policy(RestartMode::Limited, 1, "1s", "4s"),
       {{0s, 0s, 1}, {4s, std::nullopt}}},
  };
  PolicyEnforcer enforcer;
  for (const Case& c : cases) {
    // A default record has no `next_eligible`, which is why the first crash in each case that
    // allows restarts is restarted at 0s.
    RestartInfo info;
    Timestamp started = kNow;
    for (std::size_t i = 0; i < c.crashes.size(); ++i) {
      const Crash& crash = c.crashes[i];
      SCOPED_TRACE(::testing::Message() << c.name << ", crash " << i + 1);
      const Timestamp ended = started + crash.ran;
      const RestartInfo governing = PolicyEnforcer::record_after_run(c.config, info, started, ended);
      // Asking again an hour later tells a lasting refusal from a wait that has merely not ended.
      // Such a row ends its case, as there is no new start to go on from.
      if (!crash.restarted_in) {
        EXPECT_FALSE(enforcer.should_restart(c.config, governing, ended));
        EXPECT_FALSE(enforcer.should_restart(c.config, governing, ended + 1h));
        break;
      }
      // One nanosecond early must still be refused. With a gap of 0s there is no wait to fall
      // short of, so the check is left out.
      if (*crash.restarted_in > 0s) {
        EXPECT_FALSE(enforcer.should_restart(c.config, governing, ended + *crash.restarted_in - 1ns));
      }
      const Timestamp restarted = ended + *crash.restarted_in;
      ASSERT_TRUE(enforcer.should_restart(c.config, governing, restarted));
      // Advances `governing` and not `info`: after a long run it is the fresh record that has to
      // be counted up, giving 1 again.
      info = enforcer.record_restart(c.config, governing, restarted);
      EXPECT_EQ(info.count, crash.count_after);
      EXPECT_EQ(info.last_restart, restarted);
      started = restarted;
    }
  }
}

}  // namespace
}  // namespace corvane
