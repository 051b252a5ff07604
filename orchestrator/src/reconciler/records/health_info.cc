/*
 * Turns health values into text. The status gives either a lower-case word or a debug form, and
 * the record's debug form embeds that of its status, with absent times shown as None.
 */
#include "reconciler/records/health_info.h"

#include <fmt/format.h>

#include "reconciler/records/debug_text.h"

namespace corvane {
namespace {

std::string debug_time(const std::optional<Timestamp>& t) { return t ? format_rfc3339(*t) : "None"; }

}  // namespace

std::string_view HealthStatus::text() const {
  switch (kind_) {
    case Kind::Unknown: return "unknown";
    case Kind::Healthy: return "healthy";
    case Kind::Unhealthy: return "unhealthy";
  }
  return "unknown";
}

std::string HealthStatus::debug_string() const {
  switch (kind_) {
    case Kind::Unknown: return "Unknown";
    case Kind::Healthy: return "Healthy";
    // Only this kind prints its reason. debug_quote escapes it, so a reason holding quotes or a
    // line break still prints on one line.
    case Kind::Unhealthy: return "Unhealthy(" + debug_quote(reason_) + ")";
  }
  return "Unknown";
}

std::string HealthInfo::debug_string() const {
  // The doubled braces are fmt's escape for single literal ones.
  return fmt::format("HealthInfo {{ status: {}, consecutive_failures: {}, last_check: {}, next_check: {} }}",
                     status.debug_string(), consecutive_failures, debug_time(last_check), debug_time(next_check));
}

}  // namespace corvane
