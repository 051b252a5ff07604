// Errors of the JSON and YAML readers and of the record readers built on them. These are not
// CorvaneError values: the manifest reading wraps their text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/document/node.h"

namespace corvane::doc {

struct ReadError {
  std::string message;  // e.g. "missing field `label`"
  std::string path;     // key path, e.g. "services.api.health_check"; empty at the root
  Position pos;

  // "{path}: {message} at line L column C"; the path part only when non-empty, the position part
  // only when known.
  std::string to_string() const;

  // Prepends a key (or "[index]") to the path; returns *this for chaining.
  ReadError& within(std::string_view key);
  ReadError& within_index(std::size_t index);
};

template <class T>
using Decoded = std::expected<T, ReadError>;

// The pinned error texts.
ReadError missing_field(std::string_view key, Position at = {});
ReadError duplicate_field(std::string_view key, Position at = {});
// "unknown variant `v`, expected `a` or `b`" (two), "... expected one of `a`, `b`, `c`" (more),
// "... expected `a`" (one).
ReadError unknown_variant(std::string_view value, const std::vector<std::string_view>& expected,
                          Position at = {});
// "invalid type: {describe(node)}, expected {expected}"
ReadError invalid_type(const Node& node, std::string_view expected);
// "invalid value: {describe(node)}, expected {expected}"
ReadError invalid_value(const Node& node, std::string_view expected);
// "invalid length {n}, expected {expected}"
ReadError invalid_length(std::size_t n, std::string_view expected, Position at = {});

// How a node is named in invalid-type errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map"; a YAML empty value is "unit value".
std::string describe(const Node& node);

}  // namespace corvane::doc
