/*
 * Converts instance markers to JSON text and back. Writing builds a tree from the parts and dumps
 * it, stopping at the first part that cannot be expressed. Reading builds no tree: one scanner
 * goes through the text once, and each record's reader hands its field table and a switch to
 * read_members, then checks with require that the needed fields came. Errors pass up unchanged, so
 * the message names the place where the scanner stood. Only the form is checked here; whether type
 * and records fit together is left to the marker's validate().
 */
#include "reconciler/records/marker_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "reconciler/records/json_scanner.h"
#include "reconciler/records/record_json.h"

namespace corvane {
namespace {

// ---- Writing ----

JsonResult<Json> process_json(const ProcessInfo& p) {
  Json out = Json::object();
  out["pid"] = p.pid;
  // An absent port keeps its key, with null as the value, whereas the two optional fields at the
  // end lose the key as well.
  out["port"] = p.port ? Json(*p.port) : Json(nullptr);
  auto binary = path_json(p.binary_path);
  // A path may have no JSON form, so each one is checked before it is moved into the tree; a
  // failure gives up the whole record.
  if (!binary) return std::unexpected(binary.error());
  out["binary_path"] = std::move(*binary);
  Json env = Json::object();
  // Sorted, so that the same marker always gives the same text.
  std::vector<const std::pair<const std::string, std::string>*> entries;
  // Pointers into the map spare a copy of the strings. They hold because the map is not changed
  // while they are in use.
  for (const auto& entry : p.env) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* entry : entries) env[entry->first] = entry->second;
  out["env"] = std::move(env);
  out["args"] = p.args;
  out["started_at"] = time_json(p.started_at);
  auto out_path = path_json(p.stdout_path);
  if (!out_path) return std::unexpected(out_path.error());
  out["stdout_path"] = std::move(*out_path);
  auto err_path = path_json(p.stderr_path);
  if (!err_path) return std::unexpected(err_path.error());
  out["stderr_path"] = std::move(*err_path);
  if (p.start_ticks) out["start_ticks"] = *p.start_ticks;
  if (p.boot_id) out["boot_id"] = *p.boot_id;
  return out;
}

JsonResult<Json> static_json(const StaticInfo& s) {
  Json out = Json::object();
  out["port"] = s.port;
  auto extracted = path_json(s.extracted_path);
  if (!extracted) return std::unexpected(extracted.error());
  out["extracted_path"] = std::move(*extracted);
  out["root_path"] = s.root_path;
  out["mounted_at"] = time_json(s.mounted_at);
  return out;
}

// ---- Reading ----

using Scan = JsonScanner;
template <class T>
using Expect = Scan::Expect<T>;
using Unexpected = std::unexpected<std::string>;

// Describing the value also consumes it, so the position is behind a string or number, but just
// behind the opening bracket of a collection. If the value is itself malformed, that error is
// returned in place of the type error. A string "x" where a u32 belongs reads: invalid type:
// string "x", expected u32.
Unexpected invalid_type(Scan& s, std::string_view expected) {
  auto described = s.describe_next();
  if (!described) return Unexpected(described.error());
  return s.fail(fmt::format("invalid type: {}, expected {}", *described, expected));
}

Expect<std::string> read_text(Scan& s) {
  // Peeking first turns a wrong type into a message that names both types; read_string alone would
  // only say that a value was expected.
  if (s.peek() != Scan::Next::String) return invalid_type(s, "a string");
  return s.read_string();
}

// Reads a whole number that fits T; `expected` is the name of the type in messages. The number
// goes from text to integer directly, so a 64-bit value keeps all its digits.
template <class T>
Expect<T> read_unsigned(Scan& s, std::string_view expected) {
  if (s.peek() != Scan::Next::Number) return invalid_type(s, expected);
  auto text = s.read_number();
  if (!text) return Unexpected(text.error());
  // Refused by spelling: 1.0 and 1e3 fail even though their values are whole.
  if (text->find_first_of(".eE") != std::string::npos) {
    return s.fail(fmt::format("invalid type: floating point `{}`, expected {}", *text, expected));
  }
  // Parsed at full width so that the range test sees the real number before the cast. A port of
  // 65536 parses well, exceeds the 65535 of a uint16_t and is refused instead of wrapping to 0.
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The sign test refuses "-0" along with the other negatives. A number too large for 64 bits
  // shows up in ec. `end` needs no test, since read_number leaves nothing but digits after the
  // sign.
  if ((*text)[0] == '-' || ec != std::errc() || value > std::numeric_limits<T>::max()) {
    return s.fail(fmt::format("invalid value: integer `{}`, expected {}", *text, expected));
  }
  return static_cast<T>(value);
}

Expect<Timestamp> read_time(Scan& s) {
  if (s.peek() != Scan::Next::String) return invalid_type(s, "an RFC 3339 date and time string");
  auto text = s.read_string();
  if (!text) return Unexpected(text.error());
  std::string normalized = *text;
  // Index 10 is the place right behind a date such as 2026-01-02. A space there is accepted in
  // place of the "T"; the error below still quotes the text as it was written.
  if (normalized.size() > 10 && normalized[10] == ' ') normalized[10] = 'T';
  auto t = parse_rfc3339(normalized);
  if (!t) {
    return s.fail(fmt::format("invalid value: string \"{}\", expected an RFC 3339 date and time", *text));
  }
  return *t;
}

// Maps null to an empty optional and leaves anything else to `read`. The null has to be caught
// first, because the readers passed in refuse it as a wrong type.
template <class T, class F>
Expect<std::optional<T>> read_optional(Scan& s, F read) {
  if (s.peek() == Scan::Next::Null) {
    if (auto r = s.read_null(); !r) return Unexpected(r.error());
    return std::optional<T>();
  }
  auto value = read(s);
  if (!value) return Unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

// Walks the members of one record object. Keys of `fields` go to on_member(index); others are
// skipped; a key seen twice is an error. Returns which fields were seen.
template <std::size_t N, class F>
Expect<std::array<bool, N>> read_members(Scan& s, std::string_view record,
                                         const std::array<std::string_view, N>& fields, F on_member) {
  // Covers null as well, so a record that may be null must be read through read_optional.
  if (s.peek() != Scan::Next::Object) return invalid_type(s, fmt::format("struct {}", record));
  if (auto r = s.begin_object(); !r) return Unexpected(r.error());
  std::array<bool, N> seen{};
  while (true) {
    auto key = s.next_key();
    if (!key) return Unexpected(key.error());
    // The closing brace has been consumed; `seen` now tells the caller what to require.
    if (!*key) return seen;
    std::size_t index = 0;
    while (index < N && fields[index] != **key) ++index;
    if (index == N) {
      // The value of an unknown key must still be consumed, or next_key would find it where a
      // comma or brace belongs. Unknown keys may repeat, as nothing records them.
      if (auto r = s.skip_value(); !r) return Unexpected(r.error());
      continue;
    }
    // Found before the second value is read, so the position is right behind the colon of the
    // repeated key.
    if (seen[index]) return s.fail(fmt::format("duplicate field `{}`", **key));
    seen[index] = true;
    // on_member has to consume exactly one value or fail; next_key relies on that.
    if (auto r = on_member(index); !r) return Unexpected(r.error());
  }
}

// The first required field (in table order) that was not seen, as an error.
template <std::size_t N>
Expect<void> require(Scan& s, const std::array<std::string_view, N>& fields, const std::array<bool, N>& seen,
                     std::initializer_list<std::size_t> required) {
  // Goes through the indexes in the order the caller lists them, which decides the field that is
  // named when several are missing. The object is closed by now, so the position is behind its
  // brace.
  for (std::size_t index : required) {
    if (!seen[index]) return s.fail(fmt::format("missing field `{}`", fields[index]));
  }
  return {};
}

// Stores a read value into `slot` or passes the error on.
template <class T, class V>
Expect<void> assign(T& slot, Expect<V> value) {
  // On an error the slot keeps its value. T and V may differ, as when a string is assigned to a
  // path.
  if (!value) return Unexpected(value.error());
  slot = std::move(*value);
  return {};
}

// Reads an object whose keys are free names, so there is no field table and no unknown key. Values
// must be strings; a number or null is a type error.
Expect<std::unordered_map<std::string, std::string>> read_env(Scan& s) {
  if (s.peek() != Scan::Next::Object) return invalid_type(s, "a map");
  if (auto r = s.begin_object(); !r) return Unexpected(r.error());
  std::unordered_map<std::string, std::string> env;
  while (true) {
    auto key = s.next_key();
    if (!key) return Unexpected(key.error());
    if (!*key) return env;
    auto value = read_text(s);
    if (!value) return Unexpected(value.error());
    // A repeated name is no error here, unlike in a record: of {"A":"1","A":"2"} the last value,
    // "2", stays.
    env.insert_or_assign(std::move(**key), std::move(*value));
  }
}

// Keeps the order of the array; an empty array gives an empty list.
Expect<std::vector<std::string>> read_args(Scan& s) {
  if (s.peek() != Scan::Next::Array) return invalid_type(s, "a sequence");
  if (auto r = s.begin_array(); !r) return Unexpected(r.error());
  std::vector<std::string> args;
  while (true) {
    auto more = s.next_element();
    if (!more) return Unexpected(more.error());
    if (!*more) return args;
    auto value = read_text(s);
    if (!value) return Unexpected(value.error());
    args.push_back(std::move(*value));
  }
}

Expect<ProcessInfo> read_process(Scan& s) {
  // The position in this table is the index used by the switch and by the list given to require,
  // so an inserted or moved name means changing all three.
  static constexpr std::array<std::string_view, 10> kFields = {
      "pid",        "port",        "binary_path", "env",         "args",
      "started_at", "stdout_path", "stderr_path", "start_ticks", "boot_id"};
  ProcessInfo p;
  auto seen = read_members(s, "ProcessInfo", kFields, [&](std::size_t i) -> Expect<void> {
    switch (i) {
      case 0: return assign(p.pid, read_unsigned<std::uint32_t>(s, "u32"));
      case 1:
        return assign(p.port,
                      read_optional<std::uint16_t>(s, [](Scan& x) { return read_unsigned<std::uint16_t>(x, "u16"); }));
      case 2: return assign(p.binary_path, read_text(s));
      case 3: return assign(p.env, read_env(s));
      case 4: return assign(p.args, read_args(s));
      case 5: return assign(p.started_at, read_time(s));
      case 6: return assign(p.stdout_path, read_text(s));
      case 7: return assign(p.stderr_path, read_text(s));
      case 8:
        return assign(p.start_ticks,
                      read_optional<std::uint64_t>(s, [](Scan& x) { return read_unsigned<std::uint64_t>(x, "u64"); }));
      // The only index left is 9, as read_members passes none beyond the table.
      default: return assign(p.boot_id, read_optional<std::string>(s, read_text));
    }
  });
  if (!seen) return Unexpected(seen.error());
  // Port, start ticks and boot id are not listed: a missing key and a null both leave them empty.
  // An env or args without entries must still be written out as {} or [].
  if (auto r = require(s, kFields, *seen, {0, 2, 3, 4, 5, 6, 7}); !r) return Unexpected(r.error());
  return p;
}

Expect<StaticInfo> read_static(Scan& s) {
  static constexpr std::array<std::string_view, 4> kFields = {"port", "extracted_path", "root_path", "mounted_at"};
  StaticInfo info;
  auto seen = read_members(s, "StaticInfo", kFields, [&](std::size_t i) -> Expect<void> {
    switch (i) {
      case 0: return assign(info.port, read_unsigned<std::uint16_t>(s, "u16"));
      case 1: return assign(info.extracted_path, read_text(s));
      case 2: return assign(info.root_path, read_text(s));
      default: return assign(info.mounted_at, read_time(s));
    }
  });
  if (!seen) return Unexpected(seen.error());
  // All four fields are needed, and null is refused for each, since none goes through
  // read_optional.
  if (auto r = require(s, kFields, *seen, {0, 1, 2, 3}); !r) return Unexpected(r.error());
  return info;
}

Expect<HealthInfo> read_health(Scan& s) {
  static constexpr std::array<std::string_view, 5> kFields = {"status", "status_reason", "consecutive_failures",
                                                              "last_check", "next_check"};
  HealthInfo health;
  // Status and reason wait in locals because the keys may come in either order; they can be judged
  // together only once the object has ended.
  std::string status;
  std::optional<std::string> reason;  // present and a string
  auto seen = read_members(s, "HealthInfo", kFields, [&](std::size_t i) -> Expect<void> {
    switch (i) {
      case 0: {
        if (s.peek() != Scan::Next::String) return invalid_type(s, "a health status");
        auto word = s.read_string();
        if (!word) return Unexpected(word.error());
        // Tested while the scanner stands right behind the word, so the message points at it. It
        // also means that `status` can hold only these three words later on.
        if (*word != "unknown" && *word != "healthy" && *word != "unhealthy") {
          return s.fail(fmt::format("unknown variant `{}`, expected one of `unknown`, `healthy`, `unhealthy`", *word));
        }
        status = std::move(*word);
        return {};
      }
      case 1: return assign(reason, read_optional<std::string>(s, read_text));
      case 2: return assign(health.consecutive_failures, read_unsigned<std::uint32_t>(s, "u32"));
      case 3: return assign(health.last_check, read_optional<Timestamp>(s, read_time));
      default: return assign(health.next_check, read_optional<Timestamp>(s, read_time));
    }
  });
  if (!seen) return Unexpected(seen.error());
  // With 2 listed before 0, an object that lacks both names `consecutive_failures` first.
  if (auto r = require(s, kFields, *seen, {2, 0}); !r) return Unexpected(r.error());
  if (status == "unhealthy") {
    // A null reason counts as missing here, just like an absent key. An empty string is a reason
    // and is accepted.
    if (!reason) return s.fail("missing field `status_reason`");
    health.status = HealthStatus::unhealthy(std::move(*reason));
  } else {
    // The reverse rule: "healthy" and "unknown" take a null or absent reason, but even an empty
    // string is refused.
    if (reason) return s.fail(fmt::format("invalid value: `status_reason` must be null for status `{}`", status));
    health.status = status == "healthy" ? HealthStatus::healthy() : HealthStatus::unknown();
  }
  return health;
}

Expect<RestartInfo> read_restart(Scan& s) {
  static constexpr std::array<std::string_view, 4> kFields = {"count", "last_restart", "next_eligible",
                                                              "consecutive_failures"};
  RestartInfo restart;
  auto seen = read_members(s, "RestartInfo", kFields, [&](std::size_t i) -> Expect<void> {
    switch (i) {
      case 0: return assign(restart.count, read_unsigned<std::uint32_t>(s, "u32"));
      case 1: return assign(restart.last_restart, read_optional<Timestamp>(s, read_time));
      case 2: return assign(restart.next_eligible, read_optional<Timestamp>(s, read_time));
      default: return assign(restart.consecutive_failures, read_unsigned<std::uint32_t>(s, "u32"));
    }
  });
  if (!seen) return Unexpected(seen.error());
  // Only the two counters are needed; either time may be null or left out, which means that there
  // is none.
  if (auto r = require(s, kFields, *seen, {0, 3}); !r) return Unexpected(r.error());
  return restart;
}

Expect<InstanceMarker> read_marker(Scan& s) {
  static constexpr std::array<std::string_view, 9> kFields = {"service_name", "service_type", "service_runtime_hash",
                                                              "process",      "static_info",  "health",
                                                              "restart",      "created_at",   "updated_at"};
  InstanceMarker m;
  auto seen = read_members(s, "InstanceMarker", kFields, [&](std::size_t i) -> Expect<void> {
    switch (i) {
      case 0: return assign(m.service_name, read_text(s));
      // Taken as any string: a type of "Binary" reads without an error and is left for validate()
      // to refuse.
      case 1: return assign(m.service_type, read_text(s));
      case 2: return assign(m.service_runtime_hash, read_text(s));
      // Null and an absent key both mean no process. Neither is compared with the type here, so a
      // "binary" marker without a process still reads.
      case 3: return assign(m.process, read_optional<ProcessInfo>(s, read_process));
      case 4: return assign(m.static_info, read_optional<StaticInfo>(s, read_static));
      case 5: return assign(m.health, read_health(s));
      case 6: return assign(m.restart, read_restart(s));
      case 7: return assign(m.created_at, read_time(s));
      default: return assign(m.updated_at, read_time(s));
    }
  });
  if (!seen) return Unexpected(seen.error());
  if (auto r = require(s, kFields, *seen, {0, 1, 2, 5, 6, 7, 8}); !r) return Unexpected(r.error());
  return m;
}

}  // namespace

std::expected<std::string, std::string> write_marker_json(const InstanceMarker& m) {
  Json out = Json::object();
  out["service_name"] = m.service_name;
  out["service_type"] = m.service_type;
  out["service_runtime_hash"] = m.service_runtime_hash;
  // Set to null first, so the key is written whether or not there is a record, and it comes ahead
  // of the keys set later.
  out["process"] = nullptr;
  if (m.process) {
    auto process = process_json(*m.process);
    if (!process) return std::unexpected(process.error());
    out["process"] = std::move(*process);
  }
  out["static_info"] = nullptr;
  if (m.static_info) {
    auto info = static_json(*m.static_info);
    if (!info) return std::unexpected(info.error());
    out["static_info"] = std::move(*info);
  }
  out["health"] = health_info_json(m.health);
  out["restart"] = restart_info_json(m.restart);
  out["created_at"] = time_json(m.created_at);
  out["updated_at"] = time_json(m.updated_at);
  return dump_json(out, 2);
}

std::expected<InstanceMarker, std::string> read_marker_json(std::string_view text) {
  // The scanner only views `text`, which must stay alive during the call; the strings in the
  // marker are copies of their own.
  Scan s(text);
  auto marker = read_marker(s);
  if (!marker) return marker;
  // The marker counts only if nothing but whitespace follows it. A second object after the first,
  // for instance, fails with "trailing characters".
  if (auto r = s.finish(); !r) return std::unexpected(r.error());
  return marker;
}

}  // namespace corvane
