/*
 * Runs one health check from probe to record: the configured method picks a probe, its verdict
 * updates the failure count, and the wall clock gives the time of the next check. A probe error
 * leaves by a separate path and yields no record unless the caller asks for one. The scheduling
 * half decides whether a stored next check is due, and must agree with the code that computes it
 * on how far ahead a check can lie.
 */
#include "reconciler/health/health_checker.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "reconciler/health/exec_probe.h"
#include "reconciler/health/http_probe.h"
#include "reconciler/health/log_pattern_probe.h"
#include "reconciler/health/probe_text.h"
#include "reconciler/health/tcp_probe.h"
#include "util/log.h"

namespace corvane::health {
namespace {

const char* method_label(const HealthCheckMethod& method) {
  // Indexed by the variant's alternative, so the order must match that of the alternatives in
  // shape; a new method without a label here would read past the array.
  static constexpr const char* kLabels[] = {"http", "tcp", "exec", "log_pattern"};
  return kLabels[method.shape.index()];
}

// The statuses that count as healthy: those configured, else 200 alone.
std::vector<std::uint16_t> expected_statuses(const HealthCheckMethod::Http& http) {
  // A configured list is taken as it is, even an empty one; 200 stands in only when no list was
  // given.
  if (http.expected_status) return *http.expected_status;
  // The parentheses matter: this is one element of value 200, whereas braces would make the two
  // elements 1 and 200.
  return std::vector<std::uint16_t>(1, 200);
}

Duration check_interval(const HealthCheckConfig& config) {
  return parse_duration(config.interval).value_or(kFallbackInterval);
}

// How far ahead of now a schedule of `config` can put a next check: one interval after a check,
// the first-check delay after a start.
Duration farthest_schedule(const HealthCheckConfig& config) {
  const Duration delay = config.delay_duration().value_or(Duration::zero());
  // With an interval of 10s and a delay of 1m this gives 60 s, so a first check 50 s ahead is
  // still waited for and one 61 s ahead is not.
  return std::max(check_interval(config), delay);
}

}  // namespace

// Both arguments are taken by value because the probe keeps references to them while this
// coroutine is suspended.
boost::asio::awaitable<Result<HealthInfo>> HealthChecker::check(HealthTarget instance, HealthCheckConfig config) const {
  const Duration timeout = config.timeout_duration().value_or(kFallbackTimeout);
  const auto started = std::chrono::steady_clock::now();
  auto probing = probe(instance, config, timeout);
  Result<HealthStatus> status = co_await std::move(probing);
  log::debug(kTarget, "Health check completed service={} method={} elapsed_ms={}", instance.service,
             method_label(config.method), whole_ms(std::chrono::steady_clock::now() - started));
  // Done before the error return, so that an error as well as a bad verdict lets the next pass be
  // logged again.
  if (!status || status->kind() != HealthStatus::Kind::Healthy) log::forget_line({instance.service, kCheckPassedLine});
  if (!status) co_return fail(status.error());
  co_return after(instance, config, std::move(*status));
}

boost::asio::awaitable<Result<HealthStatus>> HealthChecker::probe(const HealthTarget& instance,
                                                                  const HealthCheckConfig& config,
                                                                  Duration timeout) const {
  const auto& shape = config.method.shape;
  if (const auto* http = std::get_if<HealthCheckMethod::Http>(&shape)) {
    std::optional<std::string> url;
    // Without an instance port the URL stays empty, and the probe reports that as unhealthy.
    if (instance.port) url = config.method.http_url(*instance.port);
    auto running = check_http(instance.service, url, expected_statuses(*http), timeout);
    co_return co_await std::move(running);
  }
  if (const auto* tcp = std::get_if<HealthCheckMethod::Tcp>(&shape)) {
    auto running = check_tcp(instance.service, tcp->port ? tcp->port : instance.port, timeout);
    co_return co_await std::move(running);
  }
  if (const auto* exec = std::get_if<HealthCheckMethod::Exec>(&shape)) {
    auto running = check_exec(instance.service, exec->command, exec->expected_exit_code.value_or(0), timeout);
    co_return co_await std::move(running);
  }
  // The last alternative left; std::get would throw for any other, so a new method needs its own
  // branch above. No timeout is passed on here.
  const auto& logs = std::get<HealthCheckMethod::LogPattern>(shape);
  auto running = check_log_pattern(instance, logs.pattern, logs.indicates_health, pool_);
  co_return co_await std::move(running);
}

HealthInfo HealthChecker::after(const HealthTarget& instance, const HealthCheckConfig& config,
                                HealthStatus status) const {
  HealthInfo info;
  // Read before status is moved from below.
  const bool unhealthy = status.kind() == HealthStatus::Kind::Unhealthy;
  info.consecutive_failures = unhealthy ? instance.consecutive_failures + 1u : 0u;  // wraps
  info.status = std::move(status);
  info.last_check = clock_->wall();
  // Reads the clock a second time, so the gap to last_check can slightly exceed the interval.
  info.next_check = calculate_next_check(config);
  return info;
}

HealthInfo HealthChecker::record_failure(const HealthTarget& instance, const HealthCheckConfig& config,
                                         const CorvaneError& error) const {
  return after(instance, config, HealthStatus::unhealthy(error.to_string()));
}

bool HealthChecker::should_check(const HealthInfo& health, const HealthCheckConfig& config) const {
  if (!health.next_check) {
    log::debug(kTarget, "No next_check time set, health check should be performed");
    return true;
  }
  const Timestamp now = clock_->wall();
  const Timestamp next = *health.next_check;
  // (the times are written out only when the lines are kept: this runs for every service at every pass)
  const bool debug = log::enabled(log::Level::Debug);
  // Equality counts as due, so an interval of 0s makes a check due again at once.
  if (now >= next) {
    if (debug) {
      log::debug(kTarget, "Health check is due next_check={} now={}", format_rfc3339(next), format_rfc3339(now));
    }
    return true;
  }
  // The difference is positive here, since next is later than now. A next_check capped at the
  // latest timestamp passes as not due, because it lies no further ahead than its interval.
  if (next - now > farthest_schedule(config)) {
    if (debug) {
      log::debug(kTarget, "Health check is due (next_check lies beyond the check's schedule) next_check={} now={}",
                 format_rfc3339(next), format_rfc3339(now));
    }
    return true;
  }
  if (debug) {
    log::debug(kTarget, "Health check not yet due next_check={} now={} seconds_until={}", format_rfc3339(next),
               format_rfc3339(now), std::chrono::duration_cast<std::chrono::seconds>(next - now).count());
  }
  return false;
}

Timestamp HealthChecker::calculate_next_check(const HealthCheckConfig& config) const {
  // Drops any part below a millisecond.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(check_interval(config));
  const Timestamp now = clock_->wall();
  const auto room = Timestamp::max() - now;
  // Compared before adding, because the sum would overflow: 2562047h, about 292 years, ends here.
  if (ms > room) return Timestamp::max();
  return now + ms;
}

}  // namespace corvane::health
