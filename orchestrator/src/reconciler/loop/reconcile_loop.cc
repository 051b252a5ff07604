// The reconciliation loop: Reconciler::start, stop and is_running, and the loop task.
#include "reconciler/loop/reconcile_loop.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>

#include "reconciler/loop/check_wake.h"
#include "reconciler/loop/loop_state.h"
#include "reconciler/loop/reconcile_pass.h"
#include "util/async/task.h"
#include "util/async/wait_or_timeout.h"
#include "util/log.h"
#include "util/repeated_lines.h"

namespace corvane {
namespace {

constexpr Duration kStopWait = std::chrono::seconds(10);
constexpr Duration kFallbackInterval = std::chrono::seconds(5);

std::int64_t whole_seconds(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// The interval a loop may run with: it parses and is greater than zero.
Result<Duration> loop_interval(const ReconcilerConfig& config) {
  std::expected<Duration, std::string> interval = config.reconcile_interval_duration();
  if (!interval) return fail(CorvaneError::config(fmt::format("Invalid reconcile interval: {}", interval.error())));
  if (*interval <= Duration::zero()) {
    return fail(CorvaneError::config("Invalid reconcile interval: must be greater than 0"));
  }
  return *interval;
}

// `tick`: the cycle is the one of a tick, not one woken before it.
boost::asio::awaitable<void> run_cycle(const Reconciler& reconciler, const async::CancellationToken& token,
                                       Duration interval, bool tick) {
  log::debug(kReconcilerTarget, "Starting reconciliation cycle");
  const Clock::SteadyTime beat = reconciler.clock().steady();
  LoopState::heartbeat(reconciler).set(beat);
  if (tick) LoopState::loop(reconciler).tick_pass.set(beat);
  const Duration limit = saturating_times(interval, 2);
  auto pass = reconcile_pass(reconciler, token, LoopState::loop(reconciler).tick_pass.get());
  std::optional<Result<std::vector<ReconcileResult>>> outcome = co_await async::wait_or_timeout(std::move(pass), limit);
  if (!outcome) {
    log::error(kReconcilerTarget,
               "CRITICAL: Entire reconciliation cycle TIMED OUT after {}s - possible system deadlock!",
               whole_seconds(limit));
  } else if (!*outcome) {
    log::error(kReconcilerTarget, "Reconciliation cycle failed: {}", outcome->error().to_string());
  } else {
    log_pass_results(**outcome);
  }
}

// Has the loop wake when the earliest health check that the pass begun at `began` did not meet
// falls due (before the next tick, else the tick comes first).
void wake_for_next_check(const Reconciler& reconciler, Timestamp began) {
  const std::shared_ptr<const Manifest> manifest = reconciler.manifest();
  if (!manifest) return;
  const std::optional<Timestamp> next = earliest_check_after(*reconciler.store(), *manifest, began);
  if (next)
    LoopState::loop(reconciler).wake_at(steady_due(*next, reconciler.clock().wall(), TickSchedule::Clock::now()));
}

}  // namespace

void TickSchedule::take(Clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<Duration>(now - start_);
  const std::int64_t ticks = elapsed < Duration::zero() ? 0 : elapsed / period_ + 1;
  due_ = start_ + saturating_times(period_, ticks);
}

Duration saturating_times(Duration d, std::int64_t factor) {
  const std::int64_t count = d.count();
  if (factor != 0 && count > std::numeric_limits<std::int64_t>::max() / factor) return Duration::max();
  return Duration(count * factor);
}

namespace {

constexpr std::string_view kStepFailure = "step failed";
constexpr log::LineKey kSummaryLine{log::kNoService, "pass summary"};

// `whole_pass`: the results list every service the pass knows, so a failure of a service left
// out is forgotten, and the summary line is written when its text changes.
void log_results(const std::vector<ReconcileResult>& results, bool whole_pass) {
  std::size_t failures = 0;
  std::vector<std::string> new_failures;  // the ERROR lines to write
  for (const ReconcileResult& result : results) {
    const std::string& name = result.service_name;
    if (result.success) {
      // (a stop of an orphan says nothing of the service's own step)
      if (result.action.kind() == ReconcileAction::Kind::Stop) continue;
      log::failure_ended(kReconcilerTarget, {name, kStepFailure}, fmt::format("Service '{}'", name), "passes");
    } else if (result.new_state == ServiceState::Downloading) {
      // The first start of a service whose archive is not there yet: nothing has failed.
      log::info_on_change(kReconcilerTarget, {name, "download pending"}, "Service '{}' {} pending: {}", name,
                          result.action.debug_string(), result.error.value_or(""));
    } else {
      ++failures;
      const std::string line = fmt::format("Service '{}' {} failed: {}", name, result.action.debug_string(),
                                           result.error.value_or("unknown error"));
      if (log::detail::failure_changed({name, kStepFailure}, line)) new_failures.push_back(line);
    }
  }
  if (whole_pass) {
    std::set<std::string_view> listed;
    for (const ReconcileResult& result : results) listed.insert(result.service_name);
    log::forget_failures_unless(kStepFailure, [&](std::string_view name) { return listed.contains(name); });
  }
  if (failures == 0) {
    if (whole_pass) log::forget_line(kSummaryLine);
    log::debug(kReconcilerTarget, "Reconciliation completed successfully with {} actions", results.size());
    return;
  }
  const std::string summary =
      fmt::format("Reconciliation completed with {} failures out of {} actions", failures, results.size());
  const bool summary_changed = whole_pass && log::detail::line_changed(kSummaryLine, summary);
  if (summary_changed || !new_failures.empty()) log::warn(kReconcilerTarget, "{}", summary);
  for (const std::string& line : new_failures) log::error(kReconcilerTarget, "{}", line);
}

}  // namespace

void log_pass_results(const std::vector<ReconcileResult>& results) { log_results(results, true); }

void log_step_results(const std::vector<ReconcileResult>& results) { log_results(results, false); }

boost::asio::awaitable<void> run_loop(Reconciler reconciler, async::CancellationToken token, Duration interval) {
  TickSchedule schedule(TickSchedule::Clock::now(), interval);
  log::forget_lines(log::kNoService);  // the first pass of a loop writes its lines again
  log::info(kReconcilerTarget, "Reconciliation loop started with interval: {}", reconciler.config().reconcile_interval);
  LoopSlot& slot = LoopState::loop(reconciler);
  while (!token.is_cancelled()) {
    // (the token first: a wake_at that comes after it ends this very wait)
    const async::CancellationToken wake = slot.wait_token(token);
    const Duration until_due = slot.wait_until(schedule.due()) - TickSchedule::Clock::now();
    if (until_due > Duration::zero()) {
      // Ended early by the loop's cancellation, by a request for a pass, or by an earlier moment
      // to wake at (a health check falls due before the tick): then it waits again, to that moment.
      co_await async::wait_or_timeout(wake.cancelled(), until_due);
      if (token.is_cancelled()) break;
      if (!slot.pass_requested() && slot.wait_until(schedule.due()) > TickSchedule::Clock::now()) continue;
    }
    const TickSchedule::Clock::time_point now = TickSchedule::Clock::now();
    const bool due = now >= schedule.due();
    schedule.take(now);
    const bool tick = slot.pass_begins(now) || due;
    if (Status held = reconciler.directory_claim().check(); !held) {
      log::error(kReconcilerTarget, "Reconciliation loop halted: {}; services are left as they are",
                 held.error().message());
      LoopState::exit_watches(reconciler).close();  // no end of a process wakes a step either
      co_return;
    }
    const Timestamp began = reconciler.clock().wall();
    co_await run_cycle(reconciler, token, interval, tick);
    wake_for_next_check(reconciler, began);
  }
  log::info(kReconcilerTarget, "Reconciliation loop cancelled");
}

boost::asio::awaitable<Status> Reconciler::start() const {
  LoopSlot& slot = loop_slot();
  async::AsyncMutex::Guard guard = co_await slot.mutex.lock();
  if (Status held = directory_claim().check(); !held) co_return held;
  if (slot.task) co_return fail(CorvaneError::state("Reconciler is already running"));
  log::info(kReconcilerTarget, "Starting reconciliation loop");
  notes().loop_started();
  async::CancellationToken token = slot.renew_token();
  Result<Duration> interval = loop_interval(config());
  if (!interval) co_return fail(std::move(interval.error()));
  exit_watches().open();
  slot.task = async::spawn(controller()->context().io, run_loop(*this, token, *interval), token);
  slot.shown.show(*slot.task);
  co_return Status{};
}

boost::asio::awaitable<Status> Reconciler::stop() const {
  log::info(kReconcilerTarget, "Stopping reconciliation loop");
  LoopSlot& slot = loop_slot();
  slot.token().cancel();
  exit_watches().close();  // no end of a process wakes a step from now on
  async::AsyncMutex::Guard guard = co_await slot.mutex.lock();
  std::optional<async::TaskHandle<void>> task = std::exchange(slot.task, std::nullopt);
  slot.shown.withdraw();  // not running from here on, whatever the stop of the services takes
  if (task) {
    try {
      const bool ended = co_await task->wait_for(kStopWait);
      if (!ended) {
        // Stopping the services while a pass may still start one would race it: wait for the end.
        log::warn(kReconcilerTarget, "Reconciliation task did not finish within timeout");
        co_await task->join();
      }
    } catch (const std::exception& e) {
      log::error(kReconcilerTarget, "Reconciliation task panicked: {}", e.what());
    }
  }
  log::info(kReconcilerTarget, "Reconciliation loop stopped");
  // What the stopped services show is no longer about a start that failed.
  notes().loop_stopped();
  if (Status held = directory_claim().check(); !held) {
    co_return fail(CorvaneError::state(held.error().message() + "; its services were left running"));
  }
  co_return co_await stop_all_services();
}

boost::asio::awaitable<bool> Reconciler::is_running() const {
  LoopSlot& slot = loop_slot();
  if (!slot.shown.live()) co_return false;
  const std::optional<Clock::SteadyTime> beat = heartbeat().get();
  if (!beat) {
    log::debug(kReconcilerTarget, "No heartbeat yet, assuming reconciliation loop is starting up");
    co_return true;
  }
  const Duration interval = config().reconcile_interval_duration().value_or(kFallbackInterval);
  const Duration allowed = saturating_times(interval, 3);
  // On the monotonic clock: a step of the wall clock neither ages the heartbeat nor puts it in the future.
  const Duration age = std::max(Duration::zero(), std::chrono::duration_cast<Duration>(clock().steady() - *beat));
  if (age <= allowed) co_return true;
  log::warn(kReconcilerTarget, "Reconciliation loop appears HUNG (last heartbeat {} seconds ago, max allowed {}s)",
            whole_seconds(age), whole_seconds(allowed));
  co_return false;
}

void Reconciler::cancel_loop() const { loop_slot().token().cancel(); }

boost::asio::awaitable<void> Reconciler::leave() const {
  cancel_loop();
  LoopSlot& slot = loop_slot();
  async::AsyncMutex::Guard guard = co_await slot.mutex.lock();
  if (slot.task) {
    try {
      co_await slot.task->join();
    } catch (const std::exception&) {
    }
  }
  slot.task.reset();
}

}  // namespace corvane
