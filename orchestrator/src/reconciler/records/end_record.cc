/*
 * Converts an end record to JSON text and back. Writing fills an object and leaves the text to
 * dump_json, whose error is passed on. Reading trusts no field: small helpers check presence and
 * type and report failure as a bool or an empty optional, and the first failure ends the read, so
 * a caller gets a complete record or an error.
 */
#include "reconciler/records/end_record.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "reconciler/records/record_json.h"
#include "util/utf8.h"

namespace corvane {
namespace {

using Unexpected = std::unexpected<std::string>;

Unexpected not_a_record() { return Unexpected(std::string("not an end record")); }

// Null, numbers and text that is no time all come out as none, so callers need a single check.
std::optional<Timestamp> time_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return parse_rfc3339(value.get<std::string>());
}

// An absent or null time is none; anything else must parse.
bool optional_time_of(const Json& object, const char* key, std::optional<Timestamp>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  out = time_of(*it);
  return out.has_value();
}

// Negative numbers and fractions are not unsigned in the parsed document and are refused. The
// range check comes before the cast, which would turn 4294967296 into 0 and so forget every
// restart.
bool count_of(const Json& object, const char* key, std::uint32_t& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return false;
  const auto value = it->get<std::uint64_t>();
  if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

// An empty string is accepted; only a missing key or another type fails.
bool text_of(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::expected<std::string, std::string> write_end_record_json(std::string_view service_name,
                                                              const EndedInstance& ended) {
  Json out = Json::object();
  out["service_name"] = std::string(service_name);
  out["runtime_hash"] = ended.runtime_hash;
  out["started_at"] = time_json(ended.started_at);
  out["ended_at"] = time_json(ended.ended_at);
  out["how"] = ended.how;
  out["restart"] = restart_info_json(ended.restart);
  return dump_json(out, 2);
}

std::expected<EndedInstance, std::string> read_end_record_json(std::string_view text, std::string_view service_name) {
  // With exceptions off, a syntax error yields a discarded value, which is not an object, so the
  // next check covers it too.
  const Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return not_a_record();
  std::string name;
  if (!text_of(doc, "service_name", name)) return not_a_record();
  // Compared before the other fields are read, so a foreign record is reported as such even if the
  // rest of it is damaged.
  if (name != service_name) return Unexpected(std::string("end record of another service"));
  EndedInstance ended;
  if (!text_of(doc, "runtime_hash", ended.runtime_hash) || !text_of(doc, "how", ended.how)) return not_a_record();
  ended.how = clipped(ended.how);  // it becomes the service's error text: a damaged one is cut short
  // A missing key becomes a null value, which time_of refuses: unlike the two times inside
  // "restart", these are required.
  const std::optional<Timestamp> started = time_of(doc.value("started_at", Json()));
  const std::optional<Timestamp> last_seen = time_of(doc.value("ended_at", Json()));
  if (!started || !last_seen) return not_a_record();
  ended.started_at = *started;
  ended.ended_at = *last_seen;
  auto restart = doc.find("restart");
  if (restart == doc.end() || !restart->is_object()) return not_a_record();
  RestartInfo& record = ended.restart;
  // A record never restarted has neither time, so those may be absent or null, but both counts
  // must be there.
  if (!count_of(*restart, "count", record.count) ||
      !count_of(*restart, "consecutive_failures", record.consecutive_failures) ||
      !optional_time_of(*restart, "last_restart", record.last_restart) ||
      !optional_time_of(*restart, "next_eligible", record.next_eligible)) {
    return not_a_record();
  }
  return ended;
}

}  // namespace corvane
