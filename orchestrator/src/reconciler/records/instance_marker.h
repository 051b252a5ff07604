// The instance marker: the record of one running instance of a service (a child process for a
// binary service, a static file server for a static one), stored as "instance.json" in the
// service's directory so that a restarted orchestrator adopts what still runs. Plain values: a copy
// shares nothing with its source. Field order is the key order of the file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "reconciler/records/health_info.h"
#include "util/time.h"

namespace corvane {

// What was started for a binary service.
struct ProcessInfo {
  std::uint32_t pid = 0;  // also the process group, which the child leads
  std::optional<std::uint16_t> port;
  std::filesystem::path binary_path;
  std::unordered_map<std::string, std::string> env;
  std::vector<std::string> args;
  Timestamp started_at{};
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
  // The kernel's start of the process (clock ticks since boot) and the boot's id, read right after
  // the spawn; absent in markers written before they were recorded (the file leaves the keys out
  // then). With them, a process under the PID is this one only when it started at exactly these
  // ticks; without them, started_at within a small tolerance stands for it.
  std::optional<std::uint64_t> start_ticks;
  std::optional<std::string> boot_id;

  friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

// What was mounted for a static service.
struct StaticInfo {
  std::uint16_t port = 0;
  std::filesystem::path extracted_path;
  std::string root_path;  // as configured ("dist", not "/dist")
  Timestamp mounted_at{};

  friend bool operator==(const StaticInfo&, const StaticInfo&) = default;
};

struct InstanceMarker {
  std::string service_name;
  std::string service_type;  // "binary" or "static"; free text so that other words still read
  std::string service_runtime_hash;
  std::optional<ProcessInfo> process;
  std::optional<StaticInfo> static_info;
  HealthInfo health;
  RestartInfo restart;
  Timestamp created_at{};
  Timestamp updated_at{};

  // The first broken invariant, as a plain text:
  //   "Invalid service_type: '{}'. Must be 'binary' or 'static'"
  //   "Binary service missing process information" / "Static service missing static information"
  //   "Service cannot have both process and static information"
  //   "Service name cannot be empty" / "Service runtime hash cannot be empty"
  std::expected<void, std::string> validate() const;
  bool is_binary() const;  // type "binary" and process present
  bool is_static() const;  // type "static" and static_info present
  void touch();            // updated_at = now (UTC)

  friend bool operator==(const InstanceMarker&, const InstanceMarker&) = default;
};

// Markers by service name, as the instance store hands them out.
using MarkerMap = std::unordered_map<std::string, InstanceMarker>;

}  // namespace corvane
