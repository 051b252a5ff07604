// What a health check reads of a running instance: its service's name, its port, its stdout.log
// and the failure count of its last recorded health. A plain value, filled by the caller from the
// instance it holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::health {

struct HealthTarget {
  std::string service;                               // only for log fields
  std::optional<std::uint16_t> port;                 // the running instance's port
  std::optional<std::filesystem::path> stdout_path;  // absent for a static service
  std::uint32_t consecutive_failures = 0;            // of the instance's recorded health
};

}  // namespace corvane::health
