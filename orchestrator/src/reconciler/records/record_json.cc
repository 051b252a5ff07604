/*
 * Builds the JSON pieces the runtime records share and writes finished documents as text. Keys
 * come out in the order they are assigned here. Failures are returned as values: bad bytes in a
 * path are caught when the path is converted, those in other strings when the document is dumped.
 */
#include "reconciler/records/record_json.h"

#include "util/utf8.h"

namespace corvane {

JsonResult<Json> path_json(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  return Json(text);
}

Json time_json(Timestamp t) { return format_rfc3339(t); }

// Dereferencing selects the plain Timestamp overload, so this does not call itself.
Json time_json(const std::optional<Timestamp>& t) { return t ? time_json(*t) : Json(nullptr); }

Json health_info_json(const HealthInfo& health) {
  Json out = Json::object();
  out["status"] = std::string(health.status.text());
  if (health.status.kind() == HealthStatus::Kind::Unhealthy) out["status_reason"] = health.status.reason();
  out["consecutive_failures"] = health.consecutive_failures;
  out["last_check"] = time_json(health.last_check);
  out["next_check"] = time_json(health.next_check);
  return out;
}

Json restart_info_json(const RestartInfo& restart) {
  Json out = Json::object();
  out["count"] = restart.count;
  out["last_restart"] = time_json(restart.last_restart);
  out["next_eligible"] = time_json(restart.next_eligible);
  out["consecutive_failures"] = restart.consecutive_failures;
  return out;
}

JsonResult<std::string> dump_json(const Json& value, int indent) {
  try {
    // With its default error handler, dump throws on invalid UTF-8; the catch turns that into a
    // returned error.
    return value.dump(indent);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string("text contains invalid UTF-8 characters"));
  }
}

}  // namespace corvane
