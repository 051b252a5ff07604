// The reconciler's own status as the control API reports it, and how its service counts are made.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "reconciler/records/instance_marker.h"
#include "reconciler/records/service_status.h"
#include "util/time.h"

namespace corvane {

enum class ReconcilerStatusEnum { Running, Stopped };

struct ReconcilerStatus {
  ReconcilerStatusEnum status = ReconcilerStatusEnum::Stopped;
  std::optional<std::string> manifest_version;
  std::optional<Timestamp> last_reconciliation_at;
  std::optional<Timestamp> next_reconciliation_at;
  std::uint64_t services_total = 0;
  std::uint64_t services_running = 0;
  std::uint64_t services_stopped = 0;
  std::uint64_t services_failed = 0;
  std::uint64_t services_starting = 0;
  std::uint64_t services_downloading = 0;    // always 0: downloads count as starting
  std::uint64_t services_initializing = 0;   // always 0
  std::uint64_t services_not_supported = 0;  // always 0
};

// What counting needs from its neighbours.
struct ServiceCountInputs {
  const MarkerMap* markers = nullptr;                           // null or empty: no markers
  const std::vector<std::string>* manifest_services = nullptr;  // null: no manifest
  // True when the service's archive download is in progress.
  std::function<bool(const std::string& name)> is_downloading;
  // The state of the instance made from a marker; nullopt when it cannot be made (counts as stopped).
  std::function<std::optional<ServiceState>(const InstanceMarker& marker)> instance_state;
  // True when the service's last start failed (a manifest service without a marker counts as failed).
  std::function<bool(const std::string& name)> start_failed;
};

// Fills the total and the four state counts (the other three stay 0). With a manifest: each of its
// services once (by its marker's instance, else starting while downloading, else failed after a
// failed start, else stopped), then the
// markers of services not in it. Without one: the markers alone. Stopping counts as stopped,
// Downloading and Starting as starting. total = running + stopped + failed + starting.
void count_services(const ServiceCountInputs& inputs, ReconcilerStatus& status);

// `last` plus the interval text (5 s when it does not parse or is too large for signed
// milliseconds); nullopt without a last pass or when the sum passes the largest time.
std::optional<Timestamp> next_reconciliation_time(std::optional<Timestamp> last, std::string_view reconcile_interval);

// The JSON object of the compact form below (for documents that embed the status).
nlohmann::ordered_json reconciler_status_json(const ReconcilerStatus& status);
// Compact JSON: "status", "manifest_version", "last_reconciliation_at", "next_reconciliation_at",
// then the eight counts, every member always written. Fails only for a text that is not UTF-8.
std::expected<std::string, std::string> write_reconciler_status_json(const ReconcilerStatus& status);

}  // namespace corvane
