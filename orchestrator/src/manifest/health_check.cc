/*
 * Reads a health check record from a document node and writes one back as JSON. The check method
 * has no nested object of its own: its tag and fields sit beside the timing fields in one record.
 * read_health_check therefore takes its own four keys first and passes the remaining entries to
 * read_method, which picks a shape by the tag and lets read_shape fill it. Reading stops at the
 * first error, which is returned to the caller.
 */
#include "manifest/health_check.h"

#include <nlohmann/json.hpp>

#include "manifest/document/decode.h"
#include "manifest/duration_field.h"

namespace corvane {

using doc::Decoded;
using doc::Kind;
using doc::Node;
using doc::ReadError;

namespace {

// Both integer kinds are needed because plain YAML integers are Int only when negative: -1 arrives
// as Int and 137 as UInt. An integer out of range, such as 2147483648, is an invalid value, while
// another kind, even a Float, is an invalid type.
Decoded<std::int32_t> read_i32(const Node& n) {
  if (n.kind == Kind::Int) {
    if (n.i < INT32_MIN || n.i > INT32_MAX) return std::unexpected(doc::invalid_value(n, "i32"));
    return static_cast<std::int32_t>(n.i);
  }
  if (n.kind == Kind::UInt) {
    if (n.u > static_cast<std::uint64_t>(INT32_MAX)) {
      return std::unexpected(doc::invalid_value(n, "i32"));
    }
    return static_cast<std::int32_t>(n.u);
  }
  return std::unexpected(doc::invalid_type(n, "i32"));
}

// Stops at the first bad item and adds its index to the error. An empty sequence gives an empty
// list.
Decoded<std::vector<std::uint16_t>> read_u16_list(const Node& n) {
  if (n.kind != Kind::Seq) return std::unexpected(doc::invalid_type(n, "a sequence"));
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    auto v = doc::read_u16(*n.items[i]);
    if (!v) return std::unexpected(std::move(v.error().within_index(i)));
    out.push_back(*v);
  }
  return out;
}

// Fills one method shape from the entries left beside the tag. A key that is absent keeps the
// default of Shape, unless it is in `required`. Those are checked after the walk, so a bad value
// is reported before a missing field, and the missing field is placed at `at`, the start of the
// record.
template <class Shape>
Decoded<HealthCheckMethod> read_shape(
    const Retained& fields, const std::vector<std::string_view>& keys, const std::vector<std::string_view>& required,
    doc::Position at, std::function<std::optional<ReadError>(Shape&, std::string_view, const Node&)> read) {
  Shape out;
  doc::FieldSet seen;
  auto field = [&](std::string_view key, const Node& v) { return read(out, key, v); };
  if (auto err = walk_fields(fields, keys, seen, field, nullptr)) {
    return std::unexpected(std::move(*err));
  }
  for (std::string_view key : required) {
    if (!seen.seen(key)) return std::unexpected(doc::missing_field(key, at));
  }
  return HealthCheckMethod{std::move(out)};
}

// Relies on getting only the keys listed for this shape in read_method, so whatever is not
// "endpoint" is taken as "expected_status". A key added to that list needs its own branch here;
// read_exec and read_log_pattern work the same way.
std::optional<ReadError> read_http(HealthCheckMethod::Http& m, std::string_view key, const Node& v) {
  if (key == "endpoint") return assign(m.endpoint, doc::read_typed_string(v));
  return assign(m.expected_status, read_nullable<std::vector<std::uint16_t>>(v, read_u16_list));
}

// The key goes unchecked because "port" is the only one listed for this shape.
std::optional<ReadError> read_tcp(HealthCheckMethod::Tcp& m, std::string_view, const Node& v) {
  return assign(m.port, read_nullable<std::uint16_t>(v, doc::read_u16));
}

std::optional<ReadError> read_exec(HealthCheckMethod::Exec& m, std::string_view key, const Node& v) {
  if (key == "command") return assign(m.command, doc::read_typed_string_list(v));
  return assign(m.expected_exit_code, read_nullable<std::int32_t>(v, read_i32));
}

std::optional<ReadError> read_log_pattern(HealthCheckMethod::LogPattern& m, std::string_view key, const Node& v) {
  if (key == "pattern") return assign(m.pattern, doc::read_typed_string(v));
  return assign(m.indicates_health, doc::read_typed_bool(v));
}

// find_tag splits the entries into the tag and `fields`, the ones the chosen shape reads.
Decoded<HealthCheckMethod> read_method(const Retained& entries, doc::Position at) {
  Retained fields;
  auto tag = find_tag(entries, "method", at, fields);
  if (!tag) return std::unexpected(std::move(tag.error()));
  auto shape = read_variant_tag(*(*tag)->value, {"http", "tcp", "exec", "logpattern"});
  if (!shape) return std::unexpected(std::move(shape.error().within("method")));
  using M = HealthCheckMethod;
  // The number is the position of the tag in the word list above, so the cases must keep the order
  // of that list.
  switch (*shape) {
    case 0: return read_shape<M::Http>(fields, {"endpoint", "expected_status"}, {"endpoint"}, at, read_http);
    case 1: return read_shape<M::Tcp>(fields, {"port"}, {}, at, read_tcp);
    case 2: return read_shape<M::Exec>(fields, {"command", "expected_exit_code"}, {"command"}, at, read_exec);
    default:
      return read_shape<M::LogPattern>(fields, {"pattern", "indicates_health"}, {"pattern"}, at, read_log_pattern);
  }
}

// Indexed by the variant's alternative, so the words must stand in the order in which the shape
// declares its alternatives.
const char* tag_word(const HealthCheckMethod& m) {
  static constexpr const char* kWords[] = {"http", "tcp", "exec", "logpattern"};
  return kWords[m.shape.index()];
}

// Writes straight into the caller's object, which keeps the method's fields level with the timing
// fields, as read_health_check expects them. Optional values that are unset are left out rather
// than written as null.
void write_method_fields(const HealthCheckMethod& m, nlohmann::ordered_json& into) {
  into["method"] = tag_word(m);
  if (const auto* http = std::get_if<HealthCheckMethod::Http>(&m.shape)) {
    into["endpoint"] = http->endpoint;
    if (http->expected_status) into["expected_status"] = *http->expected_status;
  } else if (const auto* tcp = std::get_if<HealthCheckMethod::Tcp>(&m.shape)) {
    if (tcp->port) into["port"] = *tcp->port;
  } else if (const auto* exec = std::get_if<HealthCheckMethod::Exec>(&m.shape)) {
    into["command"] = exec->command;
    if (exec->expected_exit_code) into["expected_exit_code"] = *exec->expected_exit_code;
  } else {
    // The last alternative is assumed here; std::get would throw for a further one added without
    // its own branch.
    const auto& log = std::get<HealthCheckMethod::LogPattern>(m.shape);
    into["pattern"] = log.pattern;
    into["indicates_health"] = log.indicates_health;
  }
}

}  // namespace

// Gives nothing for methods other than http. The endpoint is appended as it stands, so port 8080
// with "/health" ends in "8080/health"; the slash has to come from the endpoint.
std::optional<std::string> HealthCheckMethod::http_url(std::uint16_t port) const {
  const auto* http = std::get_if<Http>(&shape);
  if (!http) return std::nullopt;
  return "http://localhost:" + std::to_string(port) + http->endpoint;
}

HealthCheckConfig HealthCheckConfig::defaults() { return HealthCheckConfig{}; }

// The delay is held as text and parsed on each call, so the caller has to handle a parse error
// here.
std::expected<Duration, std::string> HealthCheckConfig::delay_duration() const { return parse_duration_field(delay); }

std::expected<Duration, std::string> HealthCheckConfig::timeout_duration() const {
  return parse_duration_field(timeout);
}

// Starts from the defaults of HealthCheckConfig, so timing keys missing from the record keep them.
Decoded<HealthCheckConfig> read_health_check(const Node& n, doc::Flavor f) {
  auto entries = record_entries(n, f, "struct HealthCheckConfig");
  if (!entries) return std::unexpected(std::move(entries.error()));
  HealthCheckConfig out;
  doc::FieldSet seen;
  Retained rest;
  auto read = [&](std::string_view key, const Node& v) -> std::optional<ReadError> {
    if (key == "delay") return assign(out.delay, doc::read_own_text(v, f));
    if (key == "interval") return assign(out.interval, doc::read_own_text(v, f));
    if (key == "timeout") return assign(out.timeout, doc::read_own_text(v, f));
    return assign(out.retries, doc::read_u32(v));
  };
  // Entries outside these four keys are collected in `rest` for read_method, so errors in the
  // timing fields come before errors in the method.
  if (auto err = walk_fields(*entries, {"delay", "interval", "timeout", "retries"}, seen, read, &rest)) {
    return std::unexpected(std::move(*err));
  }
  auto method = read_method(rest, n.pos);
  if (!method) return std::unexpected(std::move(method.error()));
  out.method = std::move(*method);
  return out;
}

// The ordered object keeps insertion order: the method and its fields come first, then the timing
// fields, with durations written as the text that was kept.
nlohmann::ordered_json to_json(const HealthCheckConfig& check) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  write_method_fields(check.method, out);
  out["delay"] = check.delay;
  out["interval"] = check.interval;
  out["timeout"] = check.timeout;
  out["retries"] = check.retries;
  return out;
}

}  // namespace corvane
