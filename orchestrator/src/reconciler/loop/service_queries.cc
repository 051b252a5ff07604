// The service queries: one service, all services, and a health check on demand.
#include <map>

#include "reconciler/health/check_scope.h"
#include "reconciler/loop/health_save_log.h"
#include "reconciler/loop/loop_state.h"
#include "util/async/runtime.h"
#include "util/log.h"

namespace corvane {
namespace {

ServiceInstance idle_instance(const Service& service, ServiceState state) {
  ServiceStatus status;
  status.state = state;
  status.port = service.config.port();
  return ServiceInstance{service, std::move(status)};
}

// A manifest service without a marker: Downloading, Failed by its last start or by a process that
// ended (with that instance's restart record, and how it ended as its error text), or Stopped.
ServiceInstance not_running(const Reconciler& reconciler, const std::string& name, const Service& definition) {
  if (reconciler.controller()->is_downloading(name)) return Reconciler::create_downloading_instance(definition);
  std::optional<std::string> error = reconciler.start_failure(name, definition);
  std::optional<EndedInstance> ended = LoopState::notes(reconciler).shown_end(name);
  if (!error && !ended) {
    ServiceInstance stopped = Reconciler::create_stopped_instance(definition);
    stopped.status.error_message = LoopState::notes(reconciler).waiting_reason(name);
    return stopped;
  }
  ServiceInstance instance = error ? Reconciler::create_failed_instance(definition, std::move(*error))
                                   : idle_instance(definition, ServiceState::Failed);
  if (ended) {
    instance.status.restart = ended->restart;
    if (!error && !ended->how.empty()) instance.status.error_message = ended->how;
  }
  return instance;
}

// A manifest service's running instance. While its marker records another definition than the
// manifest's, the change waits for the new definition to be ready to start (ready_for_change),
// and the instance shows why it cannot start yet: its failure, or that its archive downloads.
Result<ServiceInstance> running(const Reconciler& reconciler, const std::string& name, const InstanceMarker& marker,
                                const Service& definition) {
  Result<ServiceInstance> instance = InstanceDiscovery::marker_to_instance(marker, definition);
  if (!instance) return instance;
  std::optional<std::string> why = reconciler.start_failure(name, definition);
  if (!why && reconciler.controller()->is_downloading(name)) why = "Download in progress";
  // (the hash only when there is something to show: most services have nothing)
  if (why && marker.service_runtime_hash != definition.calculate_runtime_hash()) {
    instance->status.error_message = std::move(*why);
  }
  return instance;
}

// The same instance: a restart in between records another process or mount.
bool same_instance(const ServiceStatus& a, const ServiceStatus& b) {
  return a.pid == b.pid && a.started_at == b.started_at;
}

}  // namespace

ServiceInstance Reconciler::create_stopped_instance(const Service& service) {
  return idle_instance(service, ServiceState::Stopped);
}

ServiceInstance Reconciler::create_downloading_instance(const Service& service) {
  return idle_instance(service, ServiceState::Downloading);
}

ServiceInstance Reconciler::create_failed_instance(const Service& service, std::string start_error) {
  ServiceInstance instance = idle_instance(service, ServiceState::Failed);
  instance.status.error_message = std::move(start_error);
  return instance;
}

boost::asio::awaitable<Result<std::optional<InstanceMarker>>> Reconciler::load_marker(std::string name) const {
  // A cached marker costs no trip to the pool (it is what the pool's load would give).
  if (std::optional<InstanceMarker> cached = store()->cached(name)) co_return std::move(cached);
  auto load = [store = store(), name = std::move(name)] { return store->load(name); };
  auto loading = async::run_blocking(blocking(), std::move(load));
  co_return co_await std::move(loading);
}

boost::asio::awaitable<std::optional<ServiceInstance>> Reconciler::get_service(std::string name) const {
  co_return co_await get_service(std::move(name), manifest());
}

boost::asio::awaitable<std::optional<ServiceInstance>> Reconciler::get_service(
    std::string name, std::shared_ptr<const Manifest> manifest) const {
  if (manifest) {
    if (auto it = manifest->services.find(name); it != manifest->services.end()) {
      const Service& definition = it->second;
      Result<std::optional<InstanceMarker>> marker = co_await load_marker(name);
      if (!marker || !*marker) co_return not_running(*this, name, definition);
      if (auto instance = running(*this, name, **marker, definition)) co_return std::move(*instance);
    }
  }
  // A service that has left the manifest (or whose marker did not convert): its marker alone.
  Result<std::optional<InstanceMarker>> marker = co_await load_marker(name);
  if (!marker) {
    log::error(kReconcilerTarget, "Failed to load service {}: {}", name, marker.error().to_string());
    co_return std::nullopt;
  }
  if (!*marker) co_return std::nullopt;
  Result<ServiceInstance> instance = InstanceDiscovery::marker_to_instance(**marker);
  if (!instance) co_return std::nullopt;
  co_return std::move(*instance);
}

boost::asio::awaitable<std::shared_ptr<const MarkerMap>> Reconciler::load_markers_or_none(
    std::string_view failure) const {
  // A fresh cache costs no trip to the pool (it is what the pool's load would give).
  if (std::shared_ptr<const MarkerMap> cached = store()->cached_all()) co_return cached;
  auto load = [store = store()] { return store->load_all_internal(true); };
  auto loading = async::run_blocking(blocking(), std::move(load));
  Result<std::shared_ptr<const MarkerMap>> loaded = co_await std::move(loading);
  if (loaded) co_return std::move(*loaded);
  log::error(kReconcilerTarget, "{}: {}", failure, loaded.error().to_string());
  co_return std::make_shared<const MarkerMap>();
}

boost::asio::awaitable<std::vector<ServiceInstance>> Reconciler::list_services() const {
  std::shared_ptr<const MarkerMap> markers = co_await load_markers_or_none("Failed to load service markers");

  std::vector<ServiceInstance> list;
  const std::shared_ptr<const Manifest> manifest = this->manifest();
  if (!manifest) {
    for (const auto& [name, marker] : *markers) {
      if (auto instance = InstanceDiscovery::marker_to_instance(marker)) {
        list.push_back(std::move(*instance));
      } else {
        log::warn(kReconcilerTarget, "Failed to convert marker for {}: {}", name, instance.error().to_string());
      }
    }
    co_return list;
  }
  for (const auto& [name, definition] : manifest->services) {
    auto marker = markers->find(name);
    if (marker == markers->end()) {
      list.push_back(not_running(*this, name, definition));
    } else if (auto instance = running(*this, name, marker->second, definition)) {
      list.push_back(std::move(*instance));
    } else {
      log::warn(kReconcilerTarget, "Failed to convert marker for {}: {}, using Stopped status", name,
                instance.error().to_string());
      list.push_back(create_stopped_instance(definition));
    }
  }
  for (const auto& [name, marker] : *markers) {
    if (manifest->services.contains(name)) continue;
    if (auto instance = InstanceDiscovery::marker_to_instance(marker)) {
      list.push_back(std::move(*instance));
    } else {
      log::warn(kReconcilerTarget, "Failed to convert orphaned marker for {}: {}", name, instance.error().to_string());
    }
  }
  co_return list;
}

boost::asio::awaitable<Result<HealthInfo>> Reconciler::check_health_service(std::string name) const {
  const std::shared_ptr<const Manifest> manifest = this->manifest();
  const Service* definition = nullptr;
  if (manifest) {
    if (auto it = manifest->services.find(name); it != manifest->services.end()) definition = &it->second;
  }
  if (!definition) co_return fail(CorvaneError::service_not_found(name));
  const HealthCheckConfig check = definition->health_check;

  // A manifest service without a marker shows as Stopped or Downloading: nothing runs to probe.
  std::optional<ServiceInstance> instance = co_await get_service(name);
  if (!instance || instance->status.state != ServiceState::Running) {
    co_return fail(CorvaneError::service(name, "Service is not running"));
  }
  const ServiceStatus& status = instance->status;
  // A service without a check to run: its health is what it is ("unknown"), nothing is probed.
  if (!health::has_health_check(*definition)) co_return status.health;
  health::HealthTarget target{name, status.port, status.stdout_path, status.health.consecutive_failures};
  Result<HealthInfo> health = co_await health_checker().check(std::move(target), check);
  if (!health) co_return health;
  co_await save_health(name, status, *health);
  co_return health;
}

boost::asio::awaitable<void> Reconciler::save_health(std::string name, ServiceStatus probed, HealthInfo health) const {
  async::KeyedMutex::Guard guard = co_await service_locks().lock(name);
  Result<std::optional<InstanceMarker>> marker = co_await load_marker(name);
  if (!marker || !*marker) co_return;
  // A stop or a restart since the probe: the result belongs to an instance that no longer runs.
  if (!same_instance(ServiceStatus::from_marker(**marker), probed)) co_return;
  const bool changed = (*marker)->health.status.kind() != health.status.kind();
  (*marker)->health = std::move(health);
  auto save = [store = store(), updated = std::move(**marker)] {
    return store->save(updated, InstanceStore::Change::HealthOnly);
  };
  auto saving = async::run_blocking(blocking(), std::move(save));
  note_health_save(name, co_await std::move(saving));
  if (changed) loop_slot().request_early_pass();  // what waits on the service's health decides at once
}

}  // namespace corvane
