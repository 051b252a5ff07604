// Orchestrator::start, stop and restart.
#include "orchestrator/lifecycle.h"

#include <chrono>
#include <string_view>

#include "orchestrator/lan_ip_monitor.h"
#include "orchestrator/refresh.h"
#include "util/log.h"

namespace corvane {
namespace {

// Applies to each loop in turn, so two stuck loops can hold up a stop for about 10 s before the
// reconciler is stopped.
constexpr auto kLoopStopWait = std::chrono::seconds(5);

// enabled is a format string with one {} for the configured text and goes through fmt::runtime;
// the other texts are printed as they are, so braces in them would not be expanded.
struct LoopTexts {
  std::string_view enabled;  // with the configured text
  std::string_view disabled;
  std::string_view stop_requested;
  std::string_view stopped;
  std::string_view timed_out;
};

constexpr LoopTexts kRefreshTexts{"Manifest auto-refresh enabled (interval: {})",
                                  "Manifest auto-refresh disabled (interval set to 0)",
                                  "Manifest refresh loop stop requested", "Manifest refresh loop stopped gracefully",
                                  "Manifest refresh loop did not stop within timeout"};
constexpr LoopTexts kIpTexts{"IP change monitoring enabled (interval: {})",
                             "IP change monitoring disabled (interval set to 0)", "IP monitoring loop stop requested",
                             "IP monitoring loop stopped gracefully", "IP monitoring loop did not stop within timeout"};

// Fills `slot` with `spawn(period, token)` when it is empty and the period is switched on.
template <class Spawn>
boost::asio::awaitable<void> start_loop(TaskSlot& slot, Duration period, const std::string& text,
                                        const LoopTexts& texts, Spawn spawn) {
  // Held from the look at the slot until it is filled, so two callers cannot both find it empty
  // and spawn the same loop twice.
  async::AsyncMutex::Guard guard = co_await slot.mutex.lock();
  // Only whether the slot is filled counts, not whether its task still runs; a slot must be
  // emptied, as stop_loop does, before a loop can be spawned in it again.
  if (slot.task) co_return;
  if (!loop_switched_on(period)) {
    log::info(kLifecycleTarget, "{}", texts.disabled);
    co_return;
  }
  slot.task = spawn(period);
  slot.shown.show(*slot.task);
  log::info(kLifecycleTarget, fmt::runtime(texts.enabled), text);
}

// Does not cancel anything itself: the caller must have cancelled the loops' token first, or the
// wait runs to its timeout.
boost::asio::awaitable<void> stop_loop(TaskSlot& slot, const LoopTexts& texts) {
  log::info(kLifecycleTarget, "{}", texts.stop_requested);
  async::AsyncMutex::Guard guard = co_await slot.mutex.lock();
  // Emptied before the wait, so the slot is free for a later start even when the task outlasts the
  // timeout.
  std::optional<async::TaskHandle<void>> task = std::exchange(slot.task, std::nullopt);
  slot.shown.withdraw();
  if (!task) co_return;
  bool ended = true;
  try {
    ended = co_await task->wait_for(kLoopStopWait);
  } catch (...) {
    ended = true;  // a fault inside the task still ended it; its outcome is not examined
  }
  if (ended) {
    log::info(kLifecycleTarget, "{}", texts.stopped);
  } else {
    log::warn(kLifecycleTarget, "{}", texts.timed_out);
  }
}

}  // namespace

// The restoration of start, run once under the cell's lock.
static boost::asio::awaitable<void> restore_latest(const Orchestrator& self) {
  // A manifest set before the first start wins over the history.
  if (self.reconciler().manifest()) {
    log::debug(kLifecycleTarget, "Active manifest already exists, skipping restoration");
    co_return;
  }
  auto read = [store = self.store()] { return store->get_latest_manifest(); };
  auto reading = async::run_blocking(self.blocking(), std::move(read));
  Result<std::optional<Manifest>> latest = co_await std::move(reading);
  if (!latest || !*latest) {
    log::debug(kLifecycleTarget, "No manifest history found");
    co_return;
  }
  log::info(kLifecycleTarget, "Restoring manifest from history: version {}", (*latest)->version);
  // The version is logged above because this call moves the manifest out of latest; afterwards
  // only the returned copy may be read.
  Result<Manifest> restored = co_await self.set_manifest(std::move(**latest));
  if (restored) {
    log::info(kLifecycleTarget, "Successfully restored manifest with {} services", restored->services.size());
  } else {
    log::warn(kLifecycleTarget, "Failed to restore manifest: {}", restored.error().to_string());
  }
}

// The loops own their state: a coroutine parameter lives in the coroutine's frame.
static boost::asio::awaitable<void> run_refresh_loop(RefreshLoop loop, async::CancellationToken token) {
  co_await loop.run(std::move(token));
}

static boost::asio::awaitable<void> run_ip_monitor(LanIpMonitor monitor, async::CancellationToken token) {
  co_await monitor.run(std::move(token));
}

boost::asio::awaitable<Status> Orchestrator::start() const {
  const async::AsyncMutex::Guard lifecycle = co_await lifecycle_mutex().lock();
  const bool loop_running = co_await reconciler().is_running();
  if (!loop_running) {
    {
      async::AsyncMutex::Guard guard = co_await manifest_restored().mutex.lock();
      // done is set whether the restoration succeeded, failed or found nothing, so a start after a
      // stop does not try it again. It runs before the reconciler starts, so the loop's first pass
      // already has the restored manifest.
      if (!manifest_restored().done) {
        co_await restore_latest(*this);
        manifest_restored().done = true;
      }
    }
    Status started = co_await reconciler().start();
    if (!started) co_return started;
  }
  // After a stop the shared token is cancelled, and loops given it would end at their first wait.
  // Both loops get the same token, so one cancel reaches both.
  const async::CancellationToken token = cancellation_token().renew_if_cancelled();
  // Capturing by reference is fine because start_loop calls this while start's frame is suspended
  // in the co_await; the loop itself takes its state and token by value.
  auto spawn_refresh = [&](Duration period) {
    return async::spawn(executor(), run_refresh_loop(RefreshLoop{period, clone_for_task()}, token), token);
  };
  co_await start_loop(refresh_task(), config().manifest_refresh_period(), config().manifest_refresh_interval,
                      kRefreshTexts, spawn_refresh);
  auto spawn_monitor = [&](Duration period) {
    // Shares last_lan_ip with the intake, so an address seeded by the restoration is not taken for
    // a change at the first tick.
    LanIpMonitor monitor{period, shared_->intake, lan_ip(), shared_->last_lan_ip, blocking()};
    return async::spawn(executor(), run_ip_monitor(std::move(monitor), token), token);
  };
  co_await start_loop(ip_monitor_task(), config().ip_check_period(), config().ip_check_interval, kIpTexts,
                      spawn_monitor);
  co_return Status{};
}

boost::asio::awaitable<Status> Orchestrator::stop() const {
  const async::AsyncMutex::Guard lifecycle = co_await lifecycle_mutex().lock();
  log::info(kLifecycleTarget, "Stopping orchestrator - shutting down all services...");
  // Cancelled once before either wait, so both loops wind down together and the second has already
  // had the first one's waiting time.
  cancellation_token().cancel();
  co_await stop_loop(refresh_task(), kRefreshTexts);
  co_await stop_loop(ip_monitor_task(), kIpTexts);
  // Comes after the loops, so one that ended in time cannot apply a manifest while the instances
  // are being stopped.
  Status stopped = co_await reconciler().stop();
  if (!stopped) co_return stopped;
  log::info(kLifecycleTarget, "Orchestrator stopped successfully");
  co_return Status{};
}

// stop and start each take the lifecycle lock for themselves, so it is free for a moment between
// them and another caller may get in first.
boost::asio::awaitable<Status> Orchestrator::restart() const {
  Status stopped = co_await stop();
  if (!stopped) co_return stopped;
  co_return co_await start();
}

}  // namespace corvane
