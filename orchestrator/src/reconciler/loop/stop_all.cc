// Reconciler::stop_all_services and the locked stop of one discovered instance.
#include "reconciler/loop/stop_all.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "reconciler/loop/reconcile_step.h"
#include "util/async/fan_out.h"
#include "util/async/task.h"
#include "util/log.h"

namespace corvane {
namespace {

// Stops services under their per-service locks, either one for a caller or all of them when
// everything is to stop. Both paths go through under_lock, which takes the lock and hands its
// guard to a spawned task that does the stop. stop_all_services first lets current operations
// finish, then discovers the instances and works in two rounds: recorded processes, then
// unrecorded ones through one shared scan. This constant is the limit given to the fan-out of each
// round.
constexpr std::size_t kStopsInFlight = 10;

// `work(guard)` in a task of its own under the lock of `name` (see stop_all.h); none when the lock
// is held and `wait` is DoNotWait.
template <class Work>
boost::asio::awaitable<std::optional<Status>> under_lock(const Reconciler& reconciler, const std::string& name,
                                                         LockWait wait, Work work) {
  async::KeyedMutex::Guard guard;
  if (wait == LockWait::Wait) {
    guard = co_await reconciler.service_locks().lock(name);
  } else {
    std::optional<async::KeyedMutex::Guard> free = reconciler.service_locks().try_lock(name);
    // Leaves before work is called, so nothing is spawned. The outer nullopt means the lock was
    // busy, while a failed stop comes back as a Status holding its error.
    if (!free) co_return std::nullopt;
    guard = std::move(*free);
  }
  boost::asio::any_io_executor io = reconciler.controller()->context().io;
  // The guard moves into the task's own coroutine, so the lock stays held until the stop has
  // finished, even if this frame goes away while waiting in join.
  async::TaskHandle<Status> task = async::spawn(io, work(std::move(guard)));
  co_return co_await task.join();
}

// The parameters are taken by value because the task may outlive the frame that spawned it, where
// references would dangle.
boost::asio::awaitable<Status> locked_stop(Reconciler reconciler, Service definition, Duration timeout,
                                           ServiceController::Unrecorded unrecorded, async::KeyedMutex::Guard guard) {
  Status stopped = co_await reconciler.stop_recorded(definition, timeout, unrecorded);
  // Releasing here, before the result is delivered, lets a caller that has joined take the same
  // lock without depending on when this frame is destroyed.
  guard.unlock();
  co_return stopped;
}

boost::asio::awaitable<Status> locked_unrecorded_stop(Reconciler reconciler, Service definition, Duration timeout,
                                                      std::shared_ptr<SharedOwnScan> scan,
                                                      async::KeyedMutex::Guard guard) {
  // The smaller value wins: a definition with 30 s under a timeout of 10 s gets 10 s, one with 5 s
  // gets 5 s.
  const Duration grace = std::min(definition.shutdown_timeout_duration(), timeout);
  Status stopped = co_await reconciler.controller()->stop_unrecorded(definition, scan.get(), grace);
  guard.unlock();
  co_return stopped;
}

boost::asio::awaitable<std::optional<Status>> stop_under_lock(Reconciler reconciler, std::string name,
                                                              Service definition, Duration timeout, LockWait wait,
                                                              ServiceController::Unrecorded unrecorded) {
  // Reference captures suffice because under_lock calls work while this frame is suspended in the
  // await. The definition is moved out, so work may run only once.
  auto work = [&](async::KeyedMutex::Guard guard) {
    return locked_stop(reconciler, std::move(definition), timeout, unrecorded, std::move(guard));
  };
  co_return co_await under_lock(reconciler, name, wait, work);
}

struct StopItem {
  std::string name;
  Service definition;
};

}  // namespace

Service stop_definition(const Manifest* manifest, const std::string& name, const ServiceInstance& instance) {
  if (manifest) {
    if (auto it = manifest->services.find(name); it != manifest->services.end()) {
      Service definition = it->second;
      // stop_recorded ends the exit watch by definition.name while the lock is taken by the map
      // key, so the two must agree.
      definition.name = name;
      return definition;
    }
  }
  return instance.service;
}

boost::asio::awaitable<std::optional<Status>> stop_instance(Reconciler reconciler, std::string name, Service definition,
                                                            Duration timeout, LockWait wait) {
  co_return co_await stop_under_lock(std::move(reconciler), std::move(name), std::move(definition), timeout, wait,
                                     ServiceController::Unrecorded::Now);
}

namespace {

// Waits for the end of every operation on a service that holds or waits for its lock now (a start
// on request, a restart after an exit): a start under way has no marker yet for discovery to find,
// and would leave its service running after the stop.
boost::asio::awaitable<void> wait_for_operations(const Reconciler& reconciler) {
  for (std::string& name : reconciler.service_locks().names()) {
    // The guard is dropped at the end of each turn, so this queues behind the current holder and
    // never keeps two locks at once.
    async::KeyedMutex::Guard guard = co_await reconciler.service_locks().lock(std::move(name));
  }
}

}  // namespace

boost::asio::awaitable<Status> Reconciler::stop_all_services() const {
  log::info(kReconcilerTarget, "Stopping all services");
  co_await wait_for_operations(*this);
  const Duration timeout = stop_timeout(config());
  Result<Discovered> found = co_await discover();
  if (!found) co_return fail(std::move(found.error()));
  const InstanceMap& discovered = found->running;
  if (discovered.empty()) {
    log::info(kReconcilerTarget, "No services to stop");
    co_return Status{};
  }
  const std::size_t count = discovered.size();
  log::info(kReconcilerTarget, "Stopping {} services in parallel", count);
  // One snapshot serves all items, so a manifest replaced meanwhile cannot mix definitions from
  // two versions.
  const std::shared_ptr<const Manifest> snapshot = manifest();
  std::vector<StopItem> items;
  items.reserve(count);
  for (const auto& [name, instance] : discovered) {
    items.push_back(StopItem{name, stop_definition(snapshot.get(), name, instance)});
  }
  // First what every marker records; then, once all of that has ended, what no marker records,
  // from one reading of the process table for all of them instead of one for each.
  auto stop_one = [reconciler = *this, timeout](const StopItem& item) -> boost::asio::awaitable<std::optional<Status>> {
    co_return co_await stop_under_lock(reconciler, item.name, item.definition, timeout, LockWait::Wait,
                                       ServiceController::Unrecorded::Later);
  };
  // items is passed without a move because the loop below still pairs stopped[i] with items[i].
  std::vector<std::optional<Status>> stopped = co_await async::fan_out(items, kStopsInFlight, std::move(stop_one));
  const std::shared_ptr<SharedOwnScan> scan = controller()->share_own_scan();
  std::vector<StopItem> looked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first test asks whether a stop ran, the second whether it succeeded. If the second of
    // three items fails, looked receives the first and third, and the failure is logged.
    if (stopped[i] && *stopped[i]) {
      looked.push_back(std::move(items[i]));
    } else if (stopped[i]) {
      log::error(kReconcilerTarget, "Failed to stop service {}: {}", items[i].name, stopped[i]->error().to_string());
    }
  }
  auto stop_strays = [reconciler = *this, timeout, scan](const StopItem& item) -> boost::asio::awaitable<bool> {
    auto work = [&](async::KeyedMutex::Guard guard) {
      // The task gets its own share of scan, which keeps the reading alive while stop_unrecorded
      // uses it through a raw pointer.
      return locked_unrecorded_stop(reconciler, item.definition, timeout, scan, std::move(guard));
    };
    // The first round released its locks, so each service is locked anew for this search.
    std::optional<Status> result = co_await under_lock(reconciler, item.name, LockWait::Wait, work);
    if (result && *result) {
      log::info(kReconcilerTarget, "Successfully stopped service: {}", item.name);
    } else if (result) {
      log::error(kReconcilerTarget, "Failed to stop service {}: {}", item.name, result->error().to_string());
    }
    co_return true;
  };
  co_await async::fan_out(std::move(looked), kStopsInFlight, std::move(stop_strays));
  log::info(kReconcilerTarget, "All {} services stopped", count);
  co_return Status{};
}

}  // namespace corvane
