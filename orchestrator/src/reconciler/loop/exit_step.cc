#include "reconciler/loop/exit_step.h"

#include "platform/process_identity.h"
#include "reconciler/loop/loop_state.h"
#include "reconciler/loop/reconcile_loop.h"
#include "reconciler/loop/reconcile_pass.h"
#include "reconciler/loop/reconcile_step.h"
#include "util/log.h"

namespace corvane {

boost::asio::awaitable<void> step_after_exit(Reconciler reconciler, std::string name, WatchedProcess ended) {
  const async::CancellationToken token = LoopState::loop(reconciler).token();
  const std::shared_ptr<const Manifest> manifest = reconciler.manifest();
  if (token.is_cancelled() || !manifest) co_return;
  const auto listed = manifest->services.find(name);
  if (listed == manifest->services.end()) co_return;

  // Under the service's lock from here on: an operation that started the process (and saves its
  // restart record after the start) has ended, and no other can begin.
  async::KeyedMutex::Guard guard = co_await reconciler.service_locks().lock(name);
  Result<std::optional<InstanceMarker>> loaded = co_await reconciler.load_marker(name);
  if (!loaded || !*loaded) co_return;
  const InstanceMarker& marker = **loaded;
  if (!marker.process || marker.process->pid != ended.pid ||
      !platform::start_time_matches(marker.process->started_at, ended.started_at)) {
    co_return;
  }
  Result<bool> alive = co_await reconciler.discovery()->verify_instance(marker);
  if (!alive || *alive) co_return;

  const std::string how = co_await how_it_ended(reconciler, *marker.process);
  // One reading of the process table for the clean-up's look for leftovers and the restart's.
  std::shared_ptr<SharedOwnScan> scan = reconciler.controller()->share_own_scan();
  Result<std::optional<InstanceMarker>> removed = co_await reconciler.cleanup_dead_held(marker, scan);
  if (!removed) {
    log::error(kReconcilerTarget, "Failed to cleanup dead service '{}': {}", name, removed.error().to_string());
    co_return;
  }
  if (!*removed) co_return;  // its marker could not be read again: the next pass decides
  // No disk write between the end and the restart but the new marker's: the end's own file is
  // written only when the service stays down (a restart's marker carries the record on).
  const Timestamp started = marker.process->started_at;
  co_await note_ended(reconciler, **removed, now_utc(), how, false);
  // A step that started the service since the pass of the current tick began decides nothing: a
  // later pass does. Before the first pass every start counts as one of it.
  const Clock::SteadyTime pass_began = LoopState::loop(reconciler).tick_pass.get().value_or(Clock::SteadyTime::min());
  PassContext pass{manifest, token, stop_timeout(reconciler.config()), pass_began, std::move(scan)};
  Service service = listed->second;
  ReconcileResult result =
      co_await reconcile_service(reconciler, std::move(pass), name, std::move(service), std::nullopt, std::move(guard));
  log_step_results({result});
  co_await file_end_if_down(reconciler, name, started);
}

}  // namespace corvane
