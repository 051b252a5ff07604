/*
 * Builds the error values for failed reads and turns them into text. The factory functions fill
 * message and position through `at`; those that quote document values go through
 * error_with_values, which stores a second wording without them. While an error travels outward,
 * callers prepend keys and indexes to its path, and to_string joins path, chosen wording and
 * position. describe and describe_kind name a node for the two wordings and must stay in step.
 */
#include "manifest/document/read_error.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/utf8.h"

namespace corvane::doc {

namespace {

ReadError at(std::string message, Position pos) {
  ReadError e;
  e.message = std::move(message);
  e.pos = pos;
  return e;
}

// Quoting helpers show at most a short prefix of a value (utf8.h `clipped`).
std::string backticked(std::string_view s) {
  std::string out = "`";
  out += clipped(s);
  out += '`';
  return out;
}

// A string as it is quoted in messages: double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  // Clipping comes before escaping, so an escape is never cut in half. The bytes are unsigned so
  // that those of multi-byte characters, 0x80 and up, are copied as they are instead of comparing
  // as negative, below 0x20.
  for (unsigned char c : clipped(s)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Shortest text that reads back to the same double; whole numbers keep ".0".
std::string float_text(double f) {
  // Handled first, since the ".0" rule below would turn "inf" into "inf.0".
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, end);
  // 2 is written "2" and becomes "2.0"; 1e+30 holds an `e` and stays.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string ReadError::to_string(QuotedValues values) const {
  std::string out;
  if (!path.empty()) out = path + ": ";
  // An error without a second wording shows its message even under LeftOut, so a message that
  // quotes document values must be built with error_with_values.
  out += values == QuotedValues::LeftOut && !message_without_values.empty() ? message_without_values : message;
  // The line alone decides; column 0 is a real place and is still printed.
  if (pos.line != 0) {
    out += " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
  }
  return out;
}

// Call it from the innermost key outward. A dot joins two keys, but none goes before an index:
// "args" put before "[0]" gives "args[0]".
ReadError& ReadError::within(std::string_view key) {
  std::string p(key);
  if (!path.empty()) {
    if (path.front() != '[') p += '.';
    p += path;
  }
  path = std::move(p);
  return *this;
}

ReadError& ReadError::within_index(std::size_t index) {
  std::string p = "[" + std::to_string(index) + "]";
  if (!path.empty()) {
    if (path.front() != '[') p += '.';
    p += path;
  }
  path = std::move(p);
  return *this;
}

ReadError missing_field(std::string_view key, Position pos) { return at("missing field " + backticked(key), pos); }

ReadError error_with_values(std::string message, std::string message_without_values, Position pos) {
  ReadError e = at(std::move(message), pos);
  e.message_without_values = std::move(message_without_values);
  return e;
}

ReadError duplicate_field(std::string_view key, Position pos) {
  return error_with_values("duplicate field " + backticked(key), "duplicate field", pos);
}

ReadError unknown_variant(std::string_view value, const std::vector<std::string_view>& expected, Position pos) {
  std::string m;
  switch (expected.size()) {
    case 0: m += "there are no variants"; break;
    case 1: m += "expected " + backticked(expected[0]); break;
    case 2: m += "expected " + backticked(expected[0]) + " or " + backticked(expected[1]); break;
    default:
      m += "expected one of ";
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i != 0) m += ", ";
        m += backticked(expected[i]);
      }
  }
  // The list in `m` names only the expected variants, so both wordings share it; `value` appears
  // in the first alone.
  return error_with_values("unknown variant " + backticked(value) + ", " + m, "unknown variant, " + m, pos);
}

ReadError invalid_type(const Node& node, std::string_view expected) {
  const std::string tail = ", expected " + std::string(expected);
  return error_with_values("invalid type: " + describe(node) + tail, "invalid type: " + describe_kind(node) + tail,
                           node.pos);
}

ReadError invalid_value(const Node& node, std::string_view expected) {
  const std::string tail = ", expected " + std::string(expected);
  return error_with_values("invalid value: " + describe(node) + tail, "invalid value: " + describe_kind(node) + tail,
                           node.pos);
}

ReadError invalid_length(std::size_t n, std::string_view expected, Position pos) {
  return at("invalid length " + std::to_string(n) + ", expected " + std::string(expected), pos);
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Kind::Null: return node.is_empty_value() ? "unit value" : "null";
    case Kind::Bool: return node.b ? "boolean `true`" : "boolean `false`";
    // Numbers are written from the parsed value, not from the text, so YAML 0x10 shows as 16.
    case Kind::Int: return "integer " + backticked(std::to_string(node.i));
    case Kind::UInt: return "integer " + backticked(std::to_string(node.u));
    case Kind::Float: return "floating point " + backticked(float_text(node.f));
    case Kind::String: return "string " + quoted_text(node.text);
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
  }
  return "value";
}

std::string describe_kind(const Node& node) {
  switch (node.kind) {
    case Kind::Bool: return "boolean";
    case Kind::Int:
    case Kind::UInt: return "integer";
    case Kind::Float: return "floating point";
    case Kind::String: return "string";
    // Null, Seq and Map land here because describe quotes no value for them. A new kind that
    // carries a value needs its own case, or its value would reach the wording meant to omit it.
    default: return describe(node);
  }
}

}  // namespace corvane::doc
