#include "reconciler/health/health_checker.h"

#include <gtest/gtest.h>

#include <chrono>

#include "reconciler/health/test_runtime.h"
#include "reconciler/health/test_servers.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "util/log.h"

namespace corvane::health {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kHealthTarget = "corvane::reconciler::health";

HealthCheckConfig config_of(HealthCheckMethod::Http m) { return {HealthCheckMethod{m}}; }
HealthCheckConfig config_of(HealthCheckMethod::Tcp m) { return {HealthCheckMethod{m}}; }
HealthCheckConfig config_of(HealthCheckMethod::Exec m) { return {HealthCheckMethod{m}}; }
HealthCheckConfig config_of(HealthCheckMethod::LogPattern m) { return {HealthCheckMethod{m}}; }

class HealthCheckerTest : public ::testing::Test {
 protected:
  Result<HealthInfo> check(const HealthTarget& target, const HealthCheckConfig& config) {
    return runtime_.run(checker_.check(target, config));
  }
  testing::TestRuntime runtime_;
  HealthChecker checker_{runtime_.pool()};
};

TEST_F(HealthCheckerTest, ShouldCheck) {
  log::CaptureSink sink;
  const HealthCheckConfig config;  // every 10 s, no delay
  EXPECT_TRUE(checker_.should_check(HealthInfo{}, config));
  EXPECT_TRUE(
      sink.contains(log::Level::Debug, kHealthTarget, "No next_check time set, health check should be performed"));

  HealthInfo info;
  info.next_check = now_utc() - 500ms;
  EXPECT_TRUE(checker_.should_check(info, config));
  info.next_check = now_utc() + 4500ms;
  EXPECT_FALSE(checker_.should_check(info, config));
  bool due = false, later = false;
  for (const auto& e : sink.events()) {
    due |= e.message.starts_with("Health check is due next_check=");
    later |= e.message.starts_with("Health check not yet due") && e.message.ends_with(" seconds_until=4");
  }
  EXPECT_TRUE(due);
  EXPECT_TRUE(later);
}

// A next_check further ahead than the check's schedule can put one was written before the wall
// clock was set back: it is due now, or the checks would stop for as long as the step.
TEST_F(HealthCheckerTest, ANextCheckBeyondTheScheduleIsDueNow) {
  struct Case {
    const char* interval;
    const char* delay;
    Duration ahead;
    bool due;
  } cases[] = {
      {"10s", "0s", 9s, false},  {"10s", "0s", 11s, true},
      {"10s", "0s", 1h, true},   {"abc", "0s", 11s, true},  // the 10 s fallback
      {"10s", "1m", 50s, false},                            // a start's first check lies one delay ahead
      {"10s", "1m", 61s, true},  {"1h", "0s", 59min, false},
  };
  for (const Case& c : cases) {
    HealthCheckConfig config;
    config.interval = c.interval;
    config.delay = c.delay;
    HealthInfo info;
    info.next_check = now_utc() + c.ahead;
    EXPECT_EQ(checker_.should_check(info, config), c.due) << c.interval << " " << c.delay;
  }

  // A check, then the wall clock is set back an hour: the next check is due at once, and the one
  // after it follows the interval again.
  auto clock = std::make_shared<corvane::testing::ManualClock>();
  HealthChecker checker(runtime_.pool(), clock);
  HealthCheckConfig config = config_of(HealthCheckMethod::Exec{{"true"}, std::nullopt});
  HealthTarget target{"web", std::nullopt, std::nullopt, 0};
  Result<HealthInfo> first = runtime_.run(checker.check(target, config));
  ASSERT_TRUE(first);
  EXPECT_FALSE(checker.should_check(*first, config));
  clock->step_wall(-1h);
  EXPECT_TRUE(checker.should_check(*first, config));
  Result<HealthInfo> second = runtime_.run(checker.check(target, config));
  ASSERT_TRUE(second);
  EXPECT_LT(*second->last_check, *first->last_check);
  EXPECT_FALSE(checker.should_check(*second, config));
}

TEST_F(HealthCheckerTest, NextCheckFollowsTheInterval) {
  HealthCheckConfig config;
  for (auto [interval, expected] :
       {std::pair{"30s", Duration(30s)}, std::pair{"abc", Duration(10s)}, std::pair{"0s", Duration(0s)}}) {
    config.interval = interval;
    const Timestamp before = now_utc();
    const Timestamp next = checker_.calculate_next_check(config);
    EXPECT_GE(next, before + expected) << interval;
    EXPECT_LE(next, now_utc() + expected) << interval;
  }
  // About 292 years: a duration that still parses, but lies beyond the timestamp range from now.
  config.interval = "2562047h";
  ASSERT_TRUE(parse_duration(config.interval));
  EXPECT_EQ(checker_.calculate_next_check(config), Timestamp::max());
}

TEST_F(HealthCheckerTest, FailuresAreCountedAndReset) {
  corvane::testing::TempDir dir;
  corvane::testing::write_file(dir / "stdout.log", "starting\n");
  HealthCheckConfig config = config_of(HealthCheckMethod::LogPattern{"READY", true});
  config.interval = "1m";
  config.retries = 0;  // retries and delay change nothing about a check
  config.delay = "1h";
  HealthTarget target{"web", std::nullopt, dir / "stdout.log", 4};

  const Timestamp before = now_utc();
  auto failed = check(target, config);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, HealthStatus::unhealthy("Pattern 'READY' not found in logs"));
  EXPECT_EQ(failed->consecutive_failures, 5u);
  ASSERT_TRUE(failed->last_check && failed->next_check);
  EXPECT_GE(*failed->last_check, before);
  EXPECT_GE(*failed->next_check, *failed->last_check + 1min);

  target.consecutive_failures = 4294967295u;
  EXPECT_EQ(check(target, config)->consecutive_failures, 0u);  // wraps

  corvane::testing::write_file(dir / "stdout.log", "READY\n");
  EXPECT_EQ(check(target, config)->consecutive_failures, 0u);
  EXPECT_EQ(check(target, config)->status, HealthStatus::healthy());
}

// A check that keeps passing says so once; after a failure, the next pass is written again.
TEST_F(HealthCheckerTest, APassingCheckIsWrittenOnceUntilItFails) {
  corvane::testing::TempDir dir;
  const HealthCheckConfig config = config_of(HealthCheckMethod::LogPattern{"READY", true});
  const HealthTarget target{"web", std::nullopt, dir / "stdout.log", 0};
  log::CaptureSink sink;
  const auto passes = [&] {
    const auto events = sink.events();
    return std::ranges::count_if(events, [](const log::Event& e) {
      return e.message == "Log pattern health check passed service=web pattern=READY pattern_found=true";
    });
  };
  corvane::testing::write_file(dir / "stdout.log", "READY\n");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(check(target, config)->status, HealthStatus::healthy());
  EXPECT_EQ(passes(), 1);
  corvane::testing::write_file(dir / "stdout.log", "starting\n");
  ASSERT_NE(check(target, config)->status, HealthStatus::healthy());
  corvane::testing::write_file(dir / "stdout.log", "READY\n");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(check(target, config)->status, HealthStatus::healthy());
  EXPECT_EQ(passes(), 2);
}

TEST_F(HealthCheckerTest, ProbeErrorIsReturnedAfterTheCompletedEvent) {
  corvane::testing::TempDir dir;
  std::filesystem::create_directory(dir / "stdout.log");  // exists, cannot be read
  HealthTarget target{"web", std::nullopt, dir / "stdout.log", 2};
  HealthCheckConfig config = config_of(HealthCheckMethod::LogPattern{"READY", true});
  log::CaptureSink sink;
  auto result = check(target, config);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CorvaneError::Kind::Io);
  bool completed = false;
  for (const auto& e : sink.events()) {
    completed |= e.message.starts_with("Health check completed service=web method=log_pattern elapsed_ms=");
  }
  EXPECT_TRUE(completed);

  // What a caller records instead of failing its step.
  HealthInfo recorded = checker_.record_failure(target, config, result.error());
  EXPECT_EQ(recorded.status, HealthStatus::unhealthy("I/O error: Is a directory"));
  EXPECT_EQ(recorded.consecutive_failures, 3u);
  EXPECT_TRUE(recorded.next_check && *recorded.next_check > *recorded.last_check);
}

TEST_F(HealthCheckerTest, MethodsTakeTheirInputsFromTheInstance) {
  testing::HttpResponder server(
      [](const std::string& path) { return testing::HttpResponder::status(path == "/ready" ? 200 : 503); });
  std::uint16_t listening = 0;
  int listener = testing::listen_loopback(4, listening);
  const std::uint16_t idle = testing::free_port();
  HealthTarget target{"api", server.port(), std::nullopt, 0};

  struct Case {
    HealthCheckConfig config;
    HealthTarget target;
    HealthStatus want;
  } cases[] = {
      {config_of(HealthCheckMethod::Http{"/ready", std::nullopt}), target, HealthStatus::healthy()},
      {config_of(HealthCheckMethod::Http{"/other", std::nullopt}), target,
       HealthStatus::unhealthy("Unexpected HTTP status: 503")},
      {config_of(HealthCheckMethod::Http{"/other", std::vector<std::uint16_t>{503}}), target, HealthStatus::healthy()},
      // A check that the manifest gives but that has nothing to probe says so; the step never
      // restarts for it, and a portless service without a given check runs none (check_scope.h).
      {config_of(HealthCheckMethod::Http{"/ready", std::nullopt}),
       {"api", std::nullopt, std::nullopt, 0},
       HealthStatus::unhealthy("No HTTP endpoint configured")},
      // The method's port wins over the instance's.
      {config_of(HealthCheckMethod::Tcp{listening}), {"api", idle, std::nullopt, 0}, HealthStatus::healthy()},
      {config_of(HealthCheckMethod::Tcp{std::nullopt}), {"api", listening, std::nullopt, 0}, HealthStatus::healthy()},
      {config_of(HealthCheckMethod::Tcp{std::nullopt}),
       {"api", std::nullopt, std::nullopt, 0},
       HealthStatus::unhealthy("No TCP port configured")},
      {config_of(HealthCheckMethod::Exec{{"sh", "-c", "exit 3"}, 3}), target, HealthStatus::healthy()},
      {config_of(HealthCheckMethod::Exec{{"false"}, std::nullopt}), target,
       HealthStatus::unhealthy("Command exited with code 1 (expected 0)")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto info = check(cases[i].target, cases[i].config);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->status, cases[i].want) << "case " << i;
  }
  ::close(listener);
}

// An unparsable timeout falls back to 3 seconds; a log-pattern check has no time limit at all.
TEST_F(HealthCheckerTest, TimeoutFallback) {
  HealthCheckConfig config = config_of(HealthCheckMethod::Exec{{"sleep", "1"}, std::nullopt});
  config.timeout = "abc";
  auto slept = check({"x", std::nullopt, std::nullopt, 0}, config);
  ASSERT_TRUE(slept);
  EXPECT_EQ(slept->status, HealthStatus::healthy());  // 1 s is within the 3-second fallback

  config.timeout = "100ms";
  EXPECT_EQ(check({"x", std::nullopt, std::nullopt, 0}, config)->status, HealthStatus::unhealthy("Command timed out"));
}

}  // namespace
}  // namespace corvane::health
