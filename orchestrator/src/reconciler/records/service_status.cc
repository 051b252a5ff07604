/*
 * Builds a service's status from a running process or a stored marker and writes it as JSON, alone
 * or together with the service's definition. Both writers go through status_json, so the status
 * has the same form in each. A path that is not UTF-8 stops the writing there, and other bad text
 * is reported by the final dump.
 */
#include "reconciler/records/service_status.h"

#include "reconciler/records/record_json.h"

namespace corvane {
namespace {

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

JsonResult<Json> status_json(const ServiceStatus& s) {
  Json out = Json::object();
  out["state"] = std::string(to_string(s.state));
  out["pid"] = optional_json(s.pid);
  out["port"] = optional_json(s.port);
  out["started_at"] = time_json(s.started_at);
  out["stopped_at"] = time_json(s.stopped_at);
  out["error_message"] = optional_json(s.error_message);
  out["health"] = health_info_json(s.health);
  out["restart"] = restart_info_json(s.restart);
  // Pointers keep the paths from being copied into the pairs. The first bad path ends the whole
  // conversion, so no partial object is returned.
  for (const auto& [key, path] : {std::pair{"stdout_path", &s.stdout_path}, std::pair{"stderr_path", &s.stderr_path}}) {
    if (!*path) continue;
    auto text = path_json(**path);
    if (!text) return std::unexpected(text.error());
    out[key] = std::move(*text);
  }
  return out;
}

}  // namespace

std::string_view to_string(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped: return "Stopped";
    case ServiceState::Downloading: return "Downloading";
    case ServiceState::Starting: return "Starting";
    case ServiceState::Running: return "Running";
    case ServiceState::Stopping: return "Stopping";
    case ServiceState::Failed: return "Failed";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Stopped";
}

ServiceStatus ServiceStatus::from_process_info(const ProcessInfo& process, std::optional<std::uint16_t> port) {
  ServiceStatus s;
  s.state = ServiceState::Running;
  s.pid = process.pid;
  s.port = port;
  s.started_at = process.started_at;
  s.stdout_path = process.stdout_path;
  s.stderr_path = process.stderr_path;
  return s;
}

// The process record is read first and the static record fills only the port and start time still
// missing. A process without a port beside a static record with port 3000 therefore gives 3000,
// with the process's pid and start time kept.
ServiceStatus ServiceStatus::from_marker(const InstanceMarker& marker) {
  ServiceStatus s;
  s.state = ServiceState::Running;
  if (marker.process) {
    s.pid = marker.process->pid;
    s.port = marker.process->port;
    s.started_at = marker.process->started_at;
    s.stdout_path = marker.process->stdout_path;
    s.stderr_path = marker.process->stderr_path;
  }
  if (marker.static_info) {
    if (!s.port) s.port = marker.static_info->port;
    if (!s.started_at) s.started_at = marker.static_info->mounted_at;
  }
  s.health = marker.health;
  s.restart = marker.restart;
  return s;
}

std::expected<std::string, std::string> write_status_json(const ServiceStatus& status) {
  auto json = status_json(status);
  if (!json) return std::unexpected(json.error());
  return dump_json(*json, -1);
}

std::expected<std::string, std::string> write_instance_json(const ServiceInstance& instance) {
  Json out = Json::object();
  // The service's fields go in before the status so that "status" comes last in the text.
  write_service_fields(instance.service, out);
  auto status = status_json(instance.status);
  if (!status) return std::unexpected(status.error());
  out["status"] = std::move(*status);
  return dump_json(out, -1);
}

}  // namespace corvane
