// PolicyEnforcer: whether a service's instance may be restarted now, by the service's restart
// policy and the instance's restart record, and the record a policy restart leaves behind.
//
// The enforcer keeps no state: one value serves every caller, from any thread. Log events carry
// the target "corvane::reconciler::policy".
#pragma once

#include <cstdint>
#include <string_view>

#include "manifest/health_check.h"
#include "manifest/restart_config.h"
#include "reconciler/records/health_info.h"
#include "util/duration.h"
#include "util/time.h"

namespace corvane {

inline constexpr std::string_view kPolicyTarget = "corvane::reconciler::policy";

class PolicyEnforcer {
 public:
  // False, with DEBUG "Restarts not allowed: mode={:?}, attempts={}/{}", for mode "never" and for
  // "limited" once `count` has reached `attempts`; then false, with DEBUG "Not eligible for
  // restart until {}", while `now` lies before `next_eligible` (equal counts as eligible); else
  // true, with INFO "Service is eligible for restart". The first form reads the clock itself.
  bool should_restart(const RestartConfig& config, const RestartInfo& info) const;
  bool should_restart(const RestartConfig& config, const RestartInfo& info, Timestamp now) const;
  // The same, with whether the wait before `next_eligible` is over decided by the caller
  // (restart_waits.h measures it on the monotonic clock).
  bool should_restart_after(const RestartConfig& config, const RestartInfo& info, bool waited) const;

  // Whether the health record calls for a restart by policy: it is unhealthy for at least
  // `check.retries` checks in a row. `retries` 0 never does (such a service is never restarted for
  // its health). One failed check, as right after a start, is not enough by default (3).
  static bool unhealthy_enough(const HealthInfo& health, const HealthCheckConfig& check);

  // The record after a restart by policy at `now`: one more restart and one more consecutive
  // failure, `last_restart` now, and `next_eligible` one backoff() of the restarts made so far
  // later. A restart for a changed definition or on request starts from a fresh record instead.
  RestartInfo record_restart(const RestartConfig& config, const RestartInfo& info, Timestamp now) const;

  // The record that governs the restart of an instance whose process ended by itself: its own
  // record, or a fresh one when it ran (from `started` to `ended`) longer than max_delay (a
  // max_delay text that does not parse counts as "5m"): a long run without a failure starts the
  // count afresh. With a fresh record the first restart is immediate; record_restart then makes
  // the next one wait the backoff.
  static RestartInfo record_after_run(const RestartConfig& config, const RestartInfo& info, Timestamp started,
                                      Timestamp ended);

  // delay x 2^restarts, capped at max_delay (never negative, never overflowing). A delay text that
  // does not parse counts as the default "15s", a max_delay text as the default "5m".
  static Duration backoff(const RestartConfig& config, std::uint32_t restarts);
};

}  // namespace corvane
