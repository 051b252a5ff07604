// discover, adopt_process and marker_to_instance.
#include "reconciler/discovery/instance_discovery.h"

#include <algorithm>

#include <fmt/format.h>

#include "reconciler/discovery/placeholder_service.h"
#include "util/log.h"
#include "util/repeated_lines.h"

namespace corvane {
namespace {

// An optional number as "Some(n)" or "None".
template <class T>
std::string debug_optional(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// When an adopted instance without a recorded schedule is first due: now plus the default check's
// delay (zero when it does not parse).
Timestamp first_check_after_adoption() {
  Duration delay = HealthCheckConfig::defaults().delay_duration().value_or(Duration::zero());
  return later_by(now_utc(), std::max(delay, Duration::zero()));
}

using Verdicts = std::vector<std::pair<const InstanceMarker*, Result<bool>>>;

}  // namespace

InstanceDiscovery::InstanceDiscovery(std::shared_ptr<InstanceStore> store, DiscoveryContext context)
    : store_(std::move(store)),
      context_(std::move(context)),
      held_listeners_(context_.process_env
                          ? std::make_unique<platform::HeldListeners>(context_.process_env->socket_table())
                          : nullptr) {}

std::filesystem::path InstanceDiscovery::service_cache_dir(std::string_view name) const {
  return context_.cache_dir / "services" / name;
}

boost::asio::awaitable<Result<Discovered>> InstanceDiscovery::discover(WatchedRunning watched) const {
  log::info_on_change(kDiscoveryTarget, {log::kNoService, "discovery"}, "Starting instance discovery...");
  // The markers and every verification in one job on the blocking pool: a pass costs one trip
  // there, not one per marker.
  auto verify_all = [this, store = store_,
                     watched = std::move(watched)]() -> Result<std::pair<std::shared_ptr<const MarkerMap>, Verdicts>> {
    Result<std::shared_ptr<const MarkerMap>> markers = store->load_all_internal(true);
    if (!markers) return fail(std::move(markers.error()));
    log::info_on_change(kDiscoveryTarget, {log::kNoService, "markers"}, "Found {} instance markers to verify",
                        (*markers)->size());
    // One reading of the system's listeners serves the port checks of every marker that records
    // a port; a check that the reading cannot settle asks the kernel itself.
    const bool ports = std::ranges::any_of(**markers, [](const auto& entry) {
      return entry.second.is_binary() && entry.second.process && entry.second.process->port;
    });
    const std::optional<platform::TcpListenerReading> listeners =
        ports ? context_.process_env->socket_table().read_tcp_listeners() : std::nullopt;
    Verdicts verdicts;
    verdicts.reserve((*markers)->size());
    for (const auto& [name, marker] : **markers) {
      log::debug(kDiscoveryTarget, "Verifying instance marker for service: {}", name);
      verdicts.emplace_back(&marker, check_marker(marker, listeners ? &*listeners : nullptr, &watched));
    }
    return std::pair{std::move(*markers), std::move(verdicts)};
  };
  auto verifying = async::run_blocking(context_.blocking, std::move(verify_all));
  auto verified = co_await std::move(verifying);
  if (!verified) co_return fail(std::move(verified.error()));

  Discovered found;
  found.markers = verified->first;
  InstanceMap& adopted = found.running;
  for (auto& [marker, alive] : verified->second) {
    const std::string& name = marker->service_name;
    if (!alive) {
      log::error(kDiscoveryTarget, "Error verifying service '{}': {}", name, alive.error().to_string());
      found.dead.push_back(DeadInstance{*marker, false});
    } else if (!*alive) {
      found.dead.push_back(DeadInstance{*marker, marker->is_binary()});
    } else {
      log::info_on_change(kDiscoveryTarget, {name, "still running"}, "Service '{}' is still running, adopting process",
                          name);
      adopted.emplace(name, adopted_instance(*marker));
      log::info_on_change(kDiscoveryTarget, {name, "adopted"}, "Successfully adopted service: {}", name);
    }
  }
  log::info_on_change(kDiscoveryTarget, {log::kNoService, "discovery complete"},
                      "Instance discovery complete. Found {} running instances", adopted.size());
  co_return found;
}

boost::asio::awaitable<Result<ServiceInstance>> InstanceDiscovery::adopt_process(const InstanceMarker& marker) const {
  Result<bool> alive = co_await verify_instance(marker);
  if (!alive) co_return fail(std::move(alive.error()));
  if (!*alive) {
    co_return fail(CorvaneError::service(marker.service_name, "Instance is no longer valid for adoption"));
  }
  co_return adopted_instance(marker);
}

ServiceInstance InstanceDiscovery::adopted_instance(const InstanceMarker& marker) {
  const std::string& name = marker.service_name;
  log::info_on_change(kDiscoveryTarget, {name, "adopting"}, "Adopting service: {}", name);
  ServiceInstance instance{placeholder_service(marker, ""), ServiceStatus::from_marker(marker)};
  // The recorded schedule stands, so that an adopted instance is checked at its interval rather
  // than at every pass; a marker without one is due at once.
  if (!instance.status.health.next_check) instance.status.health.next_check = first_check_after_adoption();
  log::info_on_change(kDiscoveryTarget, {name, "adopted as"}, "Successfully adopted service '{}' (PID: {}, Port: {})",
                      name, debug_optional(instance.status.pid), debug_optional(instance.status.port));
  return instance;
}

namespace {

Status convertible(const InstanceMarker& marker) {
  if (!marker.is_binary() && !marker.static_info) {
    return fail(CorvaneError::service(marker.service_name, "Static service missing static info"));
  }
  return Status{};
}

}  // namespace

Result<ServiceInstance> InstanceDiscovery::marker_to_instance(const InstanceMarker& marker) {
  if (Status ok = convertible(marker); !ok) return fail(std::move(ok.error()));
  return ServiceInstance{placeholder_service(marker, "recovered"), ServiceStatus::from_marker(marker)};
}

Result<ServiceInstance> InstanceDiscovery::marker_to_instance(const InstanceMarker& marker, const Service& definition) {
  if (Status ok = convertible(marker); !ok) return fail(std::move(ok.error()));
  return ServiceInstance{definition, ServiceStatus::from_marker(marker)};
}

}  // namespace corvane
