/*
 * Checks a marker for contradictions between its type and its records, tells the two kinds apart
 * and stamps the update time. Checking stops at the first broken rule and changes nothing.
 */
#include "reconciler/records/instance_marker.h"

namespace corvane {

std::expected<void, std::string> InstanceMarker::validate() const {
  const auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
  // The match is exact, so "Binary" is refused. The two tests that follow rely on the type being
  // one of these words.
  if (service_type != "binary" && service_type != "static") {
    return fail("Invalid service_type: '" + service_type + "'. Must be 'binary' or 'static'");
  }
  if (service_type == "binary" && !process) return fail("Binary service missing process information");
  if (service_type == "static" && !static_info) return fail("Static service missing static information");
  // Reached only when the record that the type needs is present, so what fails here is the extra
  // one.
  if (static_info && process) return fail("Service cannot have both process and static information");
  if (service_name.empty()) return fail("Service name cannot be empty");
  if (service_runtime_hash.empty()) return fail("Service runtime hash cannot be empty");
  return {};
}

bool InstanceMarker::is_binary() const { return service_type == "binary" && process.has_value(); }

bool InstanceMarker::is_static() const { return service_type == "static" && static_info.has_value(); }

void InstanceMarker::touch() { updated_at = now_utc(); }

}  // namespace corvane
