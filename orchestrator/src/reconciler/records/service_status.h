// What the system knows about one service at a moment: the state of its instance and what serves
// it. The control API answers a ServiceInstance (the service's definition with this status).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/service.h"
#include "reconciler/records/health_info.h"
#include "reconciler/records/instance_marker.h"
#include "util/time.h"

namespace corvane {

enum class ServiceState { Stopped, Downloading, Starting, Running, Stopping, Failed };

// "Stopped", "Downloading", "Starting", "Running", "Stopping", "Failed": in messages and in JSON.
std::string_view to_string(ServiceState state);

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint16_t> port;
  std::optional<Timestamp> started_at;
  std::optional<Timestamp> stopped_at;
  std::optional<std::string> error_message;
  HealthInfo health;
  RestartInfo restart;
  std::optional<std::filesystem::path> stdout_path;
  std::optional<std::filesystem::path> stderr_path;

  // Running, with the process's pid, start time and log paths, and `port` (not the process's own).
  static ServiceStatus from_process_info(const ProcessInfo& process, std::optional<std::uint16_t> port);
  // Running, whatever the marker holds; pid, port, start and log paths from the process record,
  // else port and mount time from the static record; the marker's health and restart.
  static ServiceStatus from_marker(const InstanceMarker& marker);

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

struct ServiceInstance {
  Service service;
  ServiceStatus status;
};

// Compact JSON object of a status: absent values as null, except the two log paths, whose keys are
// left out when absent. Fails with "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> write_status_json(const ServiceStatus& status);
// The service's members at the top level (flattened), then "status".
std::expected<std::string, std::string> write_instance_json(const ServiceInstance& instance);

}  // namespace corvane
