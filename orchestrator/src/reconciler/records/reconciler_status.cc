/*
 * Tallies services into the status counters, works out when the next pass is due, and renders the
 * status as JSON. Counting walks the manifest first and then the markers left over, asking the
 * caller's callbacks for what the markers do not tell. The parts share no state but the record the
 * caller passes in, so the caller must store the computed time there itself before the JSON is
 * written.
 */
#include "reconciler/records/reconciler_status.h"

#include <chrono>
#include <limits>
#include <set>

#include "reconciler/records/record_json.h"
#include "util/duration.h"

namespace corvane {
namespace {

// One state raises exactly one counter, which keeps the total equal to the sum of the four; a new
// enumerator without a case here would break that sum.
void count_state(std::optional<ServiceState> state, ReconcilerStatus& s) {
  switch (state.value_or(ServiceState::Stopped)) {
    case ServiceState::Running: ++s.services_running; break;
    case ServiceState::Failed: ++s.services_failed; break;
    case ServiceState::Downloading:
    case ServiceState::Starting: ++s.services_starting; break;
    case ServiceState::Stopped:
    case ServiceState::Stopping: ++s.services_stopped; break;
  }
}

}  // namespace

void count_services(const ServiceCountInputs& in, ReconcilerStatus& s) {
  static const MarkerMap kNone;
  const MarkerMap& markers = in.markers ? *in.markers : kNone;
  const auto instance_state = [&](const InstanceMarker& m) {
    return in.instance_state ? in.instance_state(m) : std::optional<ServiceState>();
  };
  // Resetting first lets the same record be counted again without adding to its old numbers.
  s.services_total = s.services_running = s.services_stopped = s.services_failed = s.services_starting = 0;
  // The views point into the caller's strings, so the manifest list must not change while the
  // counting runs.
  std::set<std::string_view> in_manifest;
  if (in.manifest_services) {
    for (const std::string& name : *in.manifest_services) {
      if (!in_manifest.insert(name).second) continue;
      ++s.services_total;
      // The marker is asked first: a service that has one and is also downloading counts by its
      // instance's state.
      if (auto m = markers.find(name); m != markers.end()) {
        count_state(instance_state(m->second), s);
      } else if (in.is_downloading && in.is_downloading(name)) {
        ++s.services_starting;
      } else if (in.start_failed && in.start_failed(name)) {
        ++s.services_failed;
      } else {
        ++s.services_stopped;
      }
    }
  }
  for (const auto& [name, marker] : markers) {
    if (in_manifest.contains(name)) continue;
    ++s.services_total;
    count_state(instance_state(marker), s);
  }
}

std::optional<Timestamp> next_reconciliation_time(std::optional<Timestamp> last, std::string_view reconcile_interval) {
  if (!last) return std::nullopt;
  using std::chrono::milliseconds;
  Duration interval = std::chrono::seconds(5);
  if (auto parsed = parse_duration(reconcile_interval);
      parsed && *parsed >= Duration::zero() &&
      std::chrono::duration_cast<milliseconds>(*parsed).count() < std::numeric_limits<std::int64_t>::max()) {
    interval = *parsed;
  }
  // Compared by subtraction because the addition itself could overflow; the interval is not
  // negative here, so the subtraction stays in range.
  if (last->time_since_epoch() > Timestamp::duration::max() - interval) return std::nullopt;
  return *last + interval;
}

Json reconciler_status_json(const ReconcilerStatus& s) {
  Json out = Json::object();
  out["status"] = s.status == ReconcilerStatusEnum::Running ? "running" : "stopped";
  out["manifest_version"] = s.manifest_version ? Json(*s.manifest_version) : Json(nullptr);
  out["last_reconciliation_at"] = time_json(s.last_reconciliation_at);
  out["next_reconciliation_at"] = time_json(s.next_reconciliation_at);
  out["services_total"] = s.services_total;
  out["services_running"] = s.services_running;
  out["services_stopped"] = s.services_stopped;
  out["services_failed"] = s.services_failed;
  out["services_starting"] = s.services_starting;
  out["services_downloading"] = s.services_downloading;
  out["services_initializing"] = s.services_initializing;
  out["services_not_supported"] = s.services_not_supported;
  return out;
}

std::expected<std::string, std::string> write_reconciler_status_json(const ReconcilerStatus& s) {
  return dump_json(reconciler_status_json(s), -1);
}

}  // namespace corvane
