/*
 * Judges whether a restart is allowed and works out the record that follows one. The permission
 * calls all end in should_restart_after, so mode, attempts and wait are weighed in one place and
 * in that order. After a process ends, record_after_run picks the record to judge by, a permission
 * call reads it, and record_restart advances it with a wait from backoff(). Records come back by
 * value, so the caller has to keep the result for the next round.
 */
#include "reconciler/policy/policy_enforcer.h"

#include <algorithm>
#include <limits>

#include "util/log.h"

namespace corvane {
namespace {

Duration parsed_or(const std::string& text, const std::string& fallback) {
  if (auto d = parse_duration(text)) return *d;
  return parse_duration(fallback).value_or(Duration::zero());
}

// Stops at the maximum: a count that wrapped to 0 would give a limited service its attempts back.
std::uint32_t plus_one(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

}  // namespace

bool PolicyEnforcer::should_restart(const RestartConfig& config, const RestartInfo& info) const {
  return should_restart(config, info, now_utc());
}

bool PolicyEnforcer::should_restart(const RestartConfig& config, const RestartInfo& info, Timestamp now) const {
  return should_restart_after(config, info, !(info.next_eligible && now < *info.next_eligible));
}

bool PolicyEnforcer::should_restart_after(const RestartConfig& config, const RestartInfo& info, bool waited) const {
  const bool refused =
      config.mode == RestartMode::Never || (config.mode == RestartMode::Limited && info.count >= config.attempts);
  if (refused) {
    log::debug(kPolicyTarget, "Restarts not allowed: mode={}, attempts={}/{}", debug_text(config.mode), info.count,
               config.attempts);
    return false;
  }
  if (info.next_eligible && !waited) {
    log::debug(kPolicyTarget, "Not eligible for restart until {}", format_rfc3339(*info.next_eligible));
    return false;
  }
  log::info(kPolicyTarget, "Service is eligible for restart");
  return true;
}

bool PolicyEnforcer::unhealthy_enough(const HealthInfo& health, const HealthCheckConfig& check) {
  // Without the test for 0, zero failures would already satisfy the comparison with `retries`.
  return health.status.kind() == HealthStatus::Kind::Unhealthy && check.retries != 0 &&
         health.consecutive_failures >= check.retries;
}

RestartInfo PolicyEnforcer::record_restart(const RestartConfig& config, const RestartInfo& info, Timestamp now) const {
  RestartInfo next = info;
  next.count = plus_one(info.count);
  next.consecutive_failures = plus_one(info.consecutive_failures);
  next.last_restart = now;
  // Uses the count before this restart: with a delay of 1s the first restart records a wait of 1s,
  // the second 2s.
  next.next_eligible = later_by(now, backoff(config, info.count));
  return next;
}

RestartInfo PolicyEnforcer::record_after_run(const RestartConfig& config, const RestartInfo& info, Timestamp started,
                                             Timestamp ended) {
  const Duration cap = parsed_or(config.max_delay, default_restart_max_delay());
  if (ended - started > cap) return RestartInfo{};
  return info;
}

Duration PolicyEnforcer::backoff(const RestartConfig& config, std::uint32_t restarts) {
  const Duration delay = std::max(parsed_or(config.delay, default_restart_delay()), Duration::zero());
  const Duration cap = std::max(parsed_or(config.max_delay, default_restart_max_delay()), Duration::zero());
  if (delay >= cap) return cap;
  // Zero stays zero when doubled, so the loop below would run all `restarts` rounds for nothing.
  if (delay == Duration::zero()) return delay;
  // 0 < delay < cap: the doubling reaches the cap within 64 rounds, whatever `restarts` is.
  Duration value = delay;
  for (std::uint32_t i = 0; i < restarts; ++i) {
    // Comparing with half the cap keeps the doubling from overflowing. With 15s, 5m and 5 restarts
    // the value reaches 240s, which is above 150s, so the fifth round returns 300s.
    if (value > cap / 2) return cap;
    value *= 2;
  }
  return std::min(value, cap);
}

}  // namespace corvane
