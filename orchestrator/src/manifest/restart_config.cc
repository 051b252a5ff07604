/*
 * Reads a restart policy from a mapping or a JSON array, checks its durations on request and
 * writes it back as JSON. Both input forms fill a default RestartConfig through read_field, so
 * fields not given keep their defaults. Reading keeps delay and max_delay as plain text; a
 * malformed duration comes to light only when validate() is called.
 */
#include "manifest/restart_config.h"

#include <nlohmann/json.hpp>

#include "manifest/document/decode.h"
#include "manifest/duration_field.h"
#include "manifest/record_reader.h"
#include "util/error_context.h"

namespace corvane {

using doc::Decoded;
using doc::Kind;
using doc::Node;
using doc::ReadError;

namespace {

// The index is the enum value: to_string looks up by it and read_restart_mode casts it back, so
// the order must match RestartMode. kDebug in debug_text depends on the same order.
constexpr std::string_view kModeNames[] = {"never", "limited", "always"};
constexpr std::string_view kRestartKeys[] = {"mode", "attempts", "delay", "max_delay"};
constexpr std::size_t kRestartFields = std::size(kRestartKeys);

// Reads one field by its key; shared by the mapping and the positional form.
std::optional<ReadError> read_field(RestartConfig& out, std::string_view key, const Node& v, doc::Flavor f) {
  if (key == "mode") return assign(out.mode, read_restart_mode(v, f));
  if (key == "attempts") return assign(out.attempts, doc::read_u32(v));
  if (key == "delay") return assign(out.delay, doc::read_own_text(v, f));
  // Every key other than the three above is taken as max_delay, so callers pass only names from
  // kRestartKeys.
  return assign(out.max_delay, doc::read_own_text(v, f));
}

Decoded<RestartConfig> read_positional_restart(const Node& n, doc::Flavor f) {
  // A shorter array is allowed: ["limited",3] sets mode and attempts and leaves both delays at
  // their defaults. An empty array gives the defaults throughout.
  if (n.items.size() > kRestartFields) {
    return std::unexpected(doc::invalid_length(n.items.size(), "struct RestartConfig with at most 4 elements", n.pos));
  }
  RestartConfig out;
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    if (auto err = read_field(out, kRestartKeys[i], *n.items[i], f)) {
      return std::unexpected(std::move(err->within_index(i)));
    }
  }
  return out;
}

// The parsed duration is thrown away, as only success matters here. If the text x fails for delay,
// the added context reads "Invalid restart delay configuration 'x'".
Status check_duration(std::string_view what, const std::string& text) {
  auto parsed = context(parse_duration_field(text), CorvaneError::config,
                        "Invalid restart " + std::string(what) + " configuration '" + text + "'");
  if (!parsed) return fail(std::move(parsed.error()));
  return {};
}

}  // namespace

std::string_view to_string(RestartMode mode) { return kModeNames[static_cast<int>(mode)]; }

std::string_view debug_text(RestartMode mode) {
  static constexpr std::string_view kDebug[] = {"Never", "Limited", "Always"};
  return kDebug[static_cast<int>(mode)];
}

std::string default_restart_delay() { return "15s"; }
std::string default_restart_max_delay() { return "5m"; }

RestartConfig RestartConfig::defaults() { return RestartConfig{}; }

Status RestartConfig::validate() const {
  // With both durations malformed only the one for delay is reported. The two are not compared
  // with each other.
  if (auto ok = check_duration("delay", delay); !ok) return ok;
  return check_duration("max_delay", max_delay);
}

Decoded<RestartMode> read_restart_mode(const Node& n, doc::Flavor f) {
  auto text = doc::read_own_text(n, f, "variant identifier");
  if (!text) return std::unexpected(std::move(text.error()));
  for (std::size_t i = 0; i < std::size(kModeNames); ++i) {
    // The match is exact, so "Always" is refused though "always" is accepted; the error carries
    // the full list of names.
    if (*text == kModeNames[i]) return static_cast<RestartMode>(i);
  }
  return std::unexpected(
      doc::unknown_variant(*text, std::vector<std::string_view>(std::begin(kModeNames), std::end(kModeNames)), n.pos));
}

Decoded<RestartConfig> read_restart_config(const Node& n, doc::Flavor f) {
  if (f == doc::Flavor::Json && n.kind == Kind::Seq) return read_positional_restart(n, f);
  auto entries = record_entries(n, f, "struct RestartConfig");
  if (!entries) return std::unexpected(std::move(entries.error()));
  RestartConfig out;
  doc::FieldSet seen;
  auto read = [&](std::string_view key, const Node& v) { return read_field(out, key, v, f); };
  // No rest list is passed, so unknown keys are noted as unread and do not fail the record.
  if (auto err = walk_fields(*entries, {std::begin(kRestartKeys), std::end(kRestartKeys)}, seen, read, nullptr)) {
    return std::unexpected(std::move(*err));
  }
  return out;
}

// All four fields are written, defaults included, so the output does not show which ones the input
// gave.
nlohmann::ordered_json to_json(const RestartConfig& restart) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["mode"] = to_string(restart.mode);
  out["attempts"] = restart.attempts;
  out["delay"] = restart.delay;
  out["max_delay"] = restart.max_delay;
  return out;
}

}  // namespace corvane
