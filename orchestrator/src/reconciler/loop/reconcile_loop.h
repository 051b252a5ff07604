// The reconciliation loop's parts that stand on their own: the tick schedule, the report of one
// cycle, and the loop task itself (started by Reconciler::start, reconciler.h).
//
// The loop task: INFO "Reconciliation loop started with interval: {}", then for every tick, and at
// once when a pass was asked for before its tick (a manifest was set, LoopSlot::request_pass):
// DEBUG "Starting reconciliation cycle", the heartbeat, and one pass limited to twice the interval
// (ERROR "CRITICAL: Entire reconciliation cycle TIMED OUT after {}s - possible system deadlock!").
// The token is looked at before every wait, so a cancelled loop runs no further cycle; it ends with
// INFO "Reconciliation loop cancelled". Before every cycle it asks the directory claim, and ends
// with ERROR "Reconciliation loop halted: ..." once the claim is lost (reconciler.h).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <vector>

#include "reconciler/loop/reconciler.h"
#include "util/async/cancellation.h"
#include "util/duration.h"

namespace corvane {

// Ticks due at start + n x period, n = 0, 1, ...; a tick that a long cycle overran is taken at once,
// the others it overran are dropped.
class TickSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // `period` must be greater than zero.
  TickSchedule(Clock::time_point start, Duration period) : start_(start), period_(period), due_(start) {}

  // The moment the next tick is due (at or before `now` when one is overdue).
  Clock::time_point due() const { return due_; }
  // Takes the tick that is due, at `now` (not earlier than due()); the next one is the first tick of
  // the schedule after `now`.
  void take(Clock::time_point now);

 private:
  Clock::time_point start_;
  Duration period_;
  Clock::time_point due_;
};

// `d` x `factor`, the largest duration when that overflows.
Duration saturating_times(Duration d, std::int64_t factor);

// The report of one pass's results: WARN "Reconciliation completed with {} failures out of {}
// actions" and one ERROR "Service '{}' {:?} failed: {}" per failed result ("unknown error" without
// a text), or DEBUG "Reconciliation completed successfully with {} actions". A failure that lasts
// is written when it first appears and when its text changes, the WARN line with it or when its
// own text changes; the service's next successful result ends it with INFO "Service '{}' no longer
// fails after {} passes (last: {its last ERROR line})". A start that only set the service's
// download going (new state Downloading) is no failure: INFO "Service '{}' {:?} pending: {}", once.
// A failure of a service that the pass no longer lists is forgotten.
void log_pass_results(const std::vector<ReconcileResult>& results);
// The same for the results of single steps (a step woken by the end of a process): failures are
// written and ended alike, the WARN line only along with a new ERROR line, and nothing is forgotten.
void log_step_results(const std::vector<ReconcileResult>& results);

// The loop task; `interval` is greater than zero. Ends once `token` is cancelled.
boost::asio::awaitable<void> run_loop(Reconciler reconciler, async::CancellationToken token, Duration interval);

}  // namespace corvane
