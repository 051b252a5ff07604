// Reconciler::stop_all_services and the locked stop of one discovered instance.
#include "reconciler/loop/stop_all.h"

#include "reconciler/loop/reconcile_step.h"
#include "util/async/fan_out.h"
#include "util/async/task.h"
#include "util/log.h"

namespace corvane {
namespace {

constexpr std::size_t kStopsInFlight = 10;

boost::asio::awaitable<Status> locked_stop(Reconciler reconciler, Service definition, Duration timeout,
                                           async::KeyedMutex::Guard guard) {
  Status stopped = co_await reconciler.stop_recorded(definition, timeout);
  guard.unlock();
  co_return stopped;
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
      definition.name = name;
      return definition;
    }
  }
  return instance.service;
}

boost::asio::awaitable<std::optional<Status>> stop_instance(Reconciler reconciler, std::string name,
                                                            Service definition, Duration timeout, LockWait wait) {
  async::KeyedMutex::Guard guard;
  if (wait == LockWait::Wait) {
    guard = co_await reconciler.service_locks().lock(name);
  } else {
    std::optional<async::KeyedMutex::Guard> free = reconciler.service_locks().try_lock(name);
    if (!free) co_return std::nullopt;
    guard = std::move(*free);
  }
  boost::asio::any_io_executor io = reconciler.controller()->context().io;
  auto stop = locked_stop(std::move(reconciler), std::move(definition), timeout, std::move(guard));
  async::TaskHandle<Status> task = async::spawn(io, std::move(stop));
  co_return co_await task.join();
}

boost::asio::awaitable<Status> Reconciler::stop_all_services() const {
  log::info(kReconcilerTarget, "Stopping all services");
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
  const std::shared_ptr<const Manifest> snapshot = manifest();
  std::vector<StopItem> items;
  items.reserve(count);
  for (const auto& [name, instance] : discovered) {
    items.push_back(StopItem{name, stop_definition(snapshot.get(), name, instance)});
  }
  auto stop_one = [reconciler = *this, timeout](const StopItem& item) -> boost::asio::awaitable<bool> {
    std::optional<Status> stopped =
        co_await stop_instance(reconciler, item.name, item.definition, timeout, LockWait::Wait);
    if (stopped && *stopped) {
      log::info(kReconcilerTarget, "Successfully stopped service: {}", item.name);
    } else if (stopped) {
      log::error(kReconcilerTarget, "Failed to stop service {}: {}", item.name, stopped->error().to_string());
    }
    co_return true;
  };
  co_await async::fan_out(std::move(items), kStopsInFlight, std::move(stop_one));
  log::info(kReconcilerTarget, "All {} services stopped", count);
  co_return Status{};
}

}  // namespace corvane
