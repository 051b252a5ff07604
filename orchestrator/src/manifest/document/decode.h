// Building blocks for record readers on the document tree, with the kind rules of each flavour.
//
// "Own text" fields that a record reads itself: JSON takes only a string; YAML takes any scalar as
// the text written. "Typed" values (inside the flattened ServiceConfig and HealthCheckMethod) keep the
// kind the syntax gives them in both flavours.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"

namespace corvane::doc {

// Own text field: JSON string only; YAML any scalar (its text). Collections are refused.
Decoded<std::string> read_own_text(const Node& n, Flavor f, std::string_view expected = "a string");
// Typed string: a String node only (in YAML a quoted scalar, or a plain one that resolved to String).
Decoded<std::string> read_typed_string(const Node& n, std::string_view expected = "a string");
// Typed bool: a Bool node only.
Decoded<bool> read_typed_bool(const Node& n, std::string_view expected = "a boolean");
// Unsigned integers with range check: invalid type for non-integers, invalid value outside the range
// (expected "u16", "u32", "u64").
Decoded<std::uint16_t> read_u16(const Node& n);
Decoded<std::uint32_t> read_u32(const Node& n);
Decoded<std::uint64_t> read_u64(const Node& n);
// f32: any number (integers too), stored as the nearest float.
Decoded<float> read_f32(const Node& n);

// True when the node means "none" for an optional field: JSON null; YAML ~ null Null NULL and the
// empty value (all plain Null nodes).
bool is_none(const Node& n, Flavor f);

// A map of text to text whose keys and values are typed strings (env, runtime_config):
// a key given twice keeps the later entry.
Decoded<std::map<std::string, std::string>> read_typed_string_map(const Node& n);
// A list of typed strings (args).
Decoded<std::vector<std::string>> read_typed_string_list(const Node& n);

// Tracks a record's own keys while its entries are walked in order.
// Usage: call note(e) for each entry whose key is one of the record's own keys; it returns
// "duplicate field `k`" when that key was seen before.
class FieldSet {
 public:
  std::optional<ReadError> note(const Entry& e);
  bool seen(std::string_view key) const;

 private:
  std::vector<std::string> seen_;
};

}  // namespace corvane::doc
