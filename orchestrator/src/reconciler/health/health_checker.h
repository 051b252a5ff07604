// HealthChecker: runs one health check of a running instance by the method of its
// HealthCheckConfig, and schedules the next one. It keeps no state between calls (it holds only
// the blocking pool that log-pattern checks read their file on and the clock), so any number of
// checks may run at once through one value. Nothing here writes a file: callers store the
// HealthInfo. Check times are wall-clock (UTC) times, read from the clock given at construction.
//
// Log events carry the target "corvane::reconciler::health".
#pragma once

#include <boost/asio/awaitable.hpp>

#include "manifest/health_check.h"
#include "reconciler/health/health_target.h"
#include "reconciler/records/health_info.h"
#include "util/async/runtime.h"
#include "util/clock.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/time.h"

namespace corvane::health {

inline constexpr Duration kFallbackTimeout = std::chrono::seconds(3);
inline constexpr Duration kFallbackInterval = std::chrono::seconds(10);

class HealthChecker {
 public:
  explicit HealthChecker(async::BlockingExecutor pool, std::shared_ptr<const Clock> clock = Clock::system())
      : pool_(std::move(pool)), clock_(std::move(clock)) {}

  // Runs one probe of `config.method` on `instance` under the check's timeout (3 s when its text
  // does not parse; log-pattern checks have no limit) and gives the new HealthInfo: the probe's
  // status, failures counted on from the instance's (reset by a non-unhealthy status, wrapping
  // past 2^32-1), last_check now and next_check one interval later. A probe error (the HTTP client
  // cannot be set up, the log file cannot be opened or read) is returned unchanged.
  boost::asio::awaitable<Result<HealthInfo>> check(HealthTarget instance, HealthCheckConfig config) const;

  // The HealthInfo to record for a check that could not run: Unhealthy with the error's text,
  // counted as a failure and rescheduled like any check, so that a broken check neither fails its
  // caller's step nor runs again at every pass.
  HealthInfo record_failure(const HealthTarget& instance, const HealthCheckConfig& config,
                            const CorvaneError& error) const;

  // True when `health.next_check` is absent, not later than now (to the nanosecond), or further
  // ahead than any schedule of `config` puts it: more than the longer of its interval and its
  // first-check delay (10 s and 0 s when they do not parse). Such a next_check was set before the
  // wall clock was set back; without this the checks would stop for as long as the step.
  bool should_check(const HealthInfo& health, const HealthCheckConfig& config) const;

  // Now plus the check's interval (10 s when its text does not parse); an interval beyond the
  // range of timestamps gives the latest timestamp.
  Timestamp calculate_next_check(const HealthCheckConfig& config) const;

 private:
  boost::asio::awaitable<Result<HealthStatus>> probe(const HealthTarget& instance, const HealthCheckConfig& config,
                                                     Duration timeout) const;
  HealthInfo after(const HealthTarget& instance, const HealthCheckConfig& config, HealthStatus status) const;

  async::BlockingExecutor pool_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace corvane::health
