// Health and restart bookkeeping of a running instance. Both sit in the instance marker and in the
// status that the control API reports. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.h"

namespace corvane {

class HealthStatus {
 public:
  enum class Kind { Unknown, Healthy, Unhealthy };

  HealthStatus() = default;  // Unknown
  static HealthStatus unknown() { return HealthStatus(Kind::Unknown, {}); }
  static HealthStatus healthy() { return HealthStatus(Kind::Healthy, {}); }
  static HealthStatus unhealthy(std::string reason) { return HealthStatus(Kind::Unhealthy, std::move(reason)); }

  Kind kind() const { return kind_; }
  // The reason of an unhealthy status; empty for the other two.
  const std::string& reason() const { return reason_; }
  // "unknown", "healthy" or "unhealthy".
  std::string_view text() const;
  // Unknown, Healthy, or Unhealthy("reason").
  std::string debug_string() const;

  friend bool operator==(const HealthStatus&, const HealthStatus&) = default;

 private:
  HealthStatus(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_ = Kind::Unknown;
  std::string reason_;
};

struct HealthInfo {
  HealthStatus status;
  std::uint32_t consecutive_failures = 0;
  std::optional<Timestamp> last_check;
  std::optional<Timestamp> next_check;

  // HealthInfo { status: Healthy, consecutive_failures: 0, last_check: 2026-01-02T03:04:05Z,
  // next_check: None }
  std::string debug_string() const;

  friend bool operator==(const HealthInfo&, const HealthInfo&) = default;
};

struct RestartInfo {
  std::uint32_t count = 0;
  std::optional<Timestamp> last_restart;
  std::optional<Timestamp> next_eligible;
  std::uint32_t consecutive_failures = 0;

  friend bool operator==(const RestartInfo&, const RestartInfo&) = default;
};

}  // namespace corvane
