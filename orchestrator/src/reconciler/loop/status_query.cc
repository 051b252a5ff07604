// Reconciler::get_status: the reconciler's status report.
#include "reconciler/loop/reconciler.h"
#include "util/async/runtime.h"
#include "util/log.h"

namespace corvane {

// Gathers the report's figures from one marker snapshot and one manifest snapshot, then awaits
// is_running for the overall state. Both snapshots stay owned by this coroutine through
// count_services, which gets raw pointers and reference captures into them and is called without
// suspending. With no manifest, manifest_version keeps its default and manifest_services is null.
boost::asio::awaitable<ReconcilerStatus> Reconciler::get_status() const {
  std::shared_ptr<const MarkerMap> markers = co_await load_markers_or_none("Failed to load service markers for status");

  ReconcilerStatus status;
  const std::shared_ptr<const Manifest> manifest = this->manifest();
  std::vector<std::string> names;
  if (manifest) {
    for (const auto& [name, service] : manifest->services) names.push_back(name);
    status.manifest_version = manifest->version;
  }
  ServiceCountInputs inputs{
      .markers = markers.get(),
      .manifest_services = manifest ? &names : nullptr,
      .is_downloading = [this](const std::string& name) { return controller()->is_downloading(name); },
      .instance_state = [](const InstanceMarker& marker) -> std::optional<ServiceState> {
        // A marker that yields no instance gives no state instead of failing the whole report.
        Result<ServiceInstance> instance = InstanceDiscovery::marker_to_instance(marker);
        if (!instance) return std::nullopt;
        return instance->status.state;
      },
      .start_failed =
          [this, &manifest](const std::string& name) {
            // The name must be one the manifest lists, since at() throws for others.
            return start_failure(name, manifest->services.at(name)).has_value() || notes().shown_end(name).has_value();
          },
  };
  count_services(inputs, status);
  status.last_reconciliation_at = last_reconciliation().get();
  status.next_reconciliation_at = next_reconciliation_time(status.last_reconciliation_at, config().reconcile_interval);
  const bool running = co_await is_running();
  status.status = running ? ReconcilerStatusEnum::Running : ReconcilerStatusEnum::Stopped;
  co_return status;
}

}  // namespace corvane
