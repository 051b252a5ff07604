// Reconciler::discover and cleanup_dead_held: discovery's verdicts, and the clean-up of the dead
// instances that the loop runs on them.
#include <algorithm>

#include "reconciler/loop/reconciler.h"
#include "reconciler/loop/reconcile_step.h"

namespace corvane {
namespace {

// The group of an ended leader gets the shutdown timeout a stop would give it: the shorter of its
// definition's (the manifest's, when the service is listed) and forced_shutdown_timeout.
Duration leftover_grace(const Reconciler& reconciler, const std::string& name) {
  const Duration forced = stop_timeout(reconciler.config());
  const std::shared_ptr<const Manifest> manifest = reconciler.manifest();
  if (!manifest) return forced;
  auto it = manifest->services.find(name);
  return it == manifest->services.end() ? forced : std::min(it->second.shutdown_timeout_duration(), forced);
}

}  // namespace

boost::asio::awaitable<Result<Discovered>> Reconciler::discover() const {
  // The exit watches know their processes as their own without a reading of the process table.
  WatchedRunning watched = [watches = shared_](const std::string& name, const ProcessInfo& process) {
    return watches->exit_watches.runs(name, watched_process(process));
  };
  Result<Discovered> found = co_await discovery()->discover(std::move(watched));
  if (!found) co_return found;
  DeadCleanup::GraceOf grace = [reconciler = *this](const std::string& name) {
    return leftover_grace(reconciler, name);
  };
  found->ended = co_await shared_->cleanup->clean_up(found->dead, std::move(grace));
  co_return found;
}

boost::asio::awaitable<Result<std::optional<InstanceMarker>>> Reconciler::cleanup_dead_held(
    const InstanceMarker& verified, std::shared_ptr<SharedOwnScan> scan) const {
  const Duration grace = leftover_grace(*this, verified.service_name);
  co_return co_await shared_->cleanup->cleanup_dead_held(verified, grace, std::move(scan));
}

}  // namespace corvane
