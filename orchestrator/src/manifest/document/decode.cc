/*
 * Turns document nodes into C++ values, or into a ReadError naming what was found and what was
 * expected. The scalar readers check the node's kind before they use its value, so a mismatch is
 * reported instead of converted. The map and list readers run the typed string reader on each
 * child and add the key or index to a failed value's error, which gives nested errors their path.
 * FieldSet alone keeps state: the keys noted so far for one record.
 */
#include "manifest/document/decode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace corvane::doc {

namespace {

// An integer node checked against the range of T; `expected` names T ("u16").
template <class T>
Decoded<T> read_unsigned(const Node& n, std::string_view expected) {
  if (n.kind == Kind::UInt) {
    // The check must come before the cast: 70000 read as u16 would otherwise wrap to 4464.
    if (n.u > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(n, expected));
    return static_cast<T>(n.u);
  }
  if (n.kind == Kind::Int) return std::unexpected(invalid_value(n, expected));  // negative
  // Floats end here even when whole, so 8080.0 is a wrong type and not 8080.
  return std::unexpected(invalid_type(n, expected));
}

// Narrows a double to the nearest float without undefined behaviour: values beyond the float range
// round to the largest float or to infinity as IEEE rounding would.
float narrow(double d) {
  // NaN and the infinities also take this branch, which keeps them out of the comparisons below.
  if (!std::isfinite(d) || std::fabs(d) <= FLT_MAX) return static_cast<float>(d);
  // Half-way between FLT_MAX and 2^128; from there on the value rounds to infinity.
  const double halfway = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
  // 3.4028235e38 is just above FLT_MAX as a double but below halfway, so it gives FLT_MAX; 1e39
  // gives infinity.
  float magnitude = std::fabs(d) >= halfway ? std::numeric_limits<float>::infinity() : FLT_MAX;
  return d < 0 ? -magnitude : magnitude;
}

}  // namespace

Decoded<std::string> read_own_text(const Node& n, Flavor f, std::string_view expected) {
  bool accepted = f == Flavor::Json ? n.kind == Kind::String : n.is_scalar();
  if (!accepted) return std::unexpected(invalid_type(n, expected));
  return n.text;
}

Decoded<std::string> read_typed_string(const Node& n, std::string_view expected) {
  if (n.kind != Kind::String) return std::unexpected(invalid_type(n, expected));
  return n.text;
}

Decoded<bool> read_typed_bool(const Node& n, std::string_view expected) {
  if (n.kind != Kind::Bool) return std::unexpected(invalid_type(n, expected));
  return n.b;
}

Decoded<std::uint16_t> read_u16(const Node& n) { return read_unsigned<std::uint16_t>(n, "u16"); }
Decoded<std::uint32_t> read_u32(const Node& n) { return read_unsigned<std::uint32_t>(n, "u32"); }
Decoded<std::uint64_t> read_u64(const Node& n) { return read_unsigned<std::uint64_t>(n, "u64"); }

Decoded<float> read_f32(const Node& n) {
  switch (n.kind) {
    // Any 64-bit integer lies well inside the float range, so a plain cast can only round.
    case Kind::UInt: return static_cast<float>(n.u);
    case Kind::Int: return static_cast<float>(n.i);
    case Kind::Float: return narrow(n.f);
    default: return std::unexpected(invalid_type(n, "f32"));
  }
}

// The kind alone decides, so a quoted "~" or "null" is a String and not none.
bool is_none(const Node& n, Flavor) { return n.kind == Kind::Null; }

Decoded<std::map<std::string, std::string>> read_typed_string_map(const Node& n) {
  if (n.kind != Kind::Map) return std::unexpected(invalid_type(n, "a map"));
  std::map<std::string, std::string> out;
  for (const Entry& e : n.entries) {
    auto key = read_typed_string(*e.key);
    if (!key) return std::unexpected(key.error());
    auto value = read_typed_string(*e.value);
    // Only a failed value gets the key as its path; a key that is no string has no text to add.
    if (!value) return std::unexpected(std::move(value.error().within(*key)));
    out.insert_or_assign(std::move(*key), std::move(*value));
  }
  return out;
}

Decoded<std::vector<std::string>> read_typed_string_list(const Node& n) {
  if (n.kind != Kind::Seq) return std::unexpected(invalid_type(n, "a sequence"));
  std::vector<std::string> out;
  out.reserve(n.items.size());
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    auto item = read_typed_string(*n.items[i]);
    if (!item) return std::unexpected(std::move(item.error().within_index(i)));
    out.push_back(std::move(*item));
  }
  return out;
}

std::optional<ReadError> FieldSet::note(const Entry& e) {
  const std::string& key = Node::key_text(e);
  // A repeat is reported at its own position, not at that of the first occurrence.
  if (seen(key)) return duplicate_field(key, e.key->pos);
  seen_.push_back(key);
  return std::nullopt;
}

bool FieldSet::seen(std::string_view key) const { return std::find(seen_.begin(), seen_.end(), key) != seen_.end(); }

}  // namespace corvane::doc
