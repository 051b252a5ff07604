#include "reconciler/loop/exit_step.h"

#include "platform/process_identity.h"
#include "reconciler/loop/reconcile_loop.h"
#include "reconciler/loop/reconcile_pass.h"
#include "reconciler/loop/reconcile_step.h"
#include "util/log.h"

// g++ 12 reports Asio's coroutine-frame allocator (aligned_new / aligned_delete, a matched pair)
// as mismatched once it inlines both into this file's coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace corvane {
namespace {

constexpr std::string_view kTarget = kReconcilerTarget;

// Whether the service was started again after an end less than `interval` ago.
bool restarted_lately(const Reconciler& reconciler, const std::string& name, Duration interval) {
  std::optional<Clock::SteadyTime> last = reconciler.restarted_after_end().get(name);
  return last && reconciler.clock().steady() - *last < interval;
}

}  // namespace

boost::asio::awaitable<void> step_after_exit(Reconciler reconciler, std::string name, WatchedProcess ended) {
  const async::CancellationToken token = reconciler.loop_slot().token();
  const std::shared_ptr<const Manifest> manifest = reconciler.manifest();
  if (token.is_cancelled() || !manifest) co_return;
  const auto listed = manifest->services.find(name);
  if (listed == manifest->services.end()) co_return;

  Result<std::optional<InstanceMarker>> loaded = co_await reconciler.load_marker(name);
  if (!loaded || !*loaded) co_return;
  const InstanceMarker& marker = **loaded;
  if (!marker.process || marker.process->pid != ended.pid ||
      !platform::start_time_matches(marker.process->started_at, ended.started_at)) {
    co_return;
  }
  Result<bool> alive = co_await reconciler.discovery()->verify_instance(marker);
  if (!alive || *alive) co_return;

  log::info(kTarget, "Service '{}' (PID {}) ended", name, ended.pid);
  if (Status cleaned = co_await reconciler.discovery()->cleanup_dead(marker); !cleaned) {
    log::error(kTarget, "Failed to cleanup dead service '{}': {}", name, cleaned.error().to_string());
    co_return;
  }
  co_await note_ended(reconciler, marker, now_utc());
  const Duration interval = reconciler.config().reconcile_interval_duration().value_or(Duration::zero());
  if (restarted_lately(reconciler, name, interval)) {
    log::debug(kTarget,
               "Service '{}' was started again after an end less than an interval ago; the next pass "
               "reconciles it",
               name);
    co_return;
  }
  PassContext pass{manifest, token, stop_timeout(reconciler.config())};
  Service service = listed->second;
  ReconcileResult result =
      co_await reconcile_service(reconciler, std::move(pass), name, std::move(service), std::nullopt, LockWait::Wait);
  log_pass_results({result});
}

}  // namespace corvane
