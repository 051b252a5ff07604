// Pieces of the JSON forms shared by the runtime records: times, paths, the health and restart
// objects, and the writer of a whole document. Strings are written raw in UTF-8 (non-ASCII and "/"
// unescaped), with \b \t \n \f \r and \u00xx (lower-case) for the other control characters.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "reconciler/records/health_info.h"
#include "util/time.h"

namespace corvane {

using Json = nlohmann::ordered_json;
template <class T>
using JsonResult = std::expected<T, std::string>;

// The path's text; fails with "path contains invalid UTF-8 characters".
JsonResult<Json> path_json(const std::filesystem::path& path);
Json time_json(Timestamp t);
Json time_json(const std::optional<Timestamp>& t);  // null when absent
// "status", "status_reason" (only when unhealthy), "consecutive_failures", "last_check", "next_check".
Json health_info_json(const HealthInfo& health);
// "count", "last_restart", "next_eligible", "consecutive_failures".
Json restart_info_json(const RestartInfo& restart);

// Compact text (indent < 0) or the indented layout: two spaces a level, {} and [] for empty
// collections, no final line break. Fails with "text contains invalid UTF-8 characters" when a string
// is not UTF-8.
JsonResult<std::string> dump_json(const Json& value, int indent);

}  // namespace corvane
