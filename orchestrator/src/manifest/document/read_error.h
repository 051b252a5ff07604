// Errors of the JSON and YAML readers and of the record readers built on them. These are not
// CorvaneError values: the manifest reading wraps their text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/document/node.h"

namespace corvane::doc {

// Whether an error text quotes the values of the document it read (a string, a number, a key, a
// tag or an anchor name). A document from a file or a URL may be anything (a password file, a
// private key), so its errors are shown without them.
enum class QuotedValues { Shown, LeftOut };

struct ReadError {
  std::string message;  // e.g. "missing field `label`"
  std::string path;     // key path, e.g. "services.api.health_check"; empty at the root
  Position pos;
  // The message with every value of the document left out, e.g. "invalid type: string, expected
  // a map" for "invalid type: string \"x\", expected a map"; empty when the message quotes none.
  std::string message_without_values;

  // "{path}: {message} at line L column C"; the path part only when non-empty, the position part
  // only when known. With QuotedValues::LeftOut, message_without_values in place of the message
  // when it has one.
  std::string to_string(QuotedValues values = QuotedValues::Shown) const;

  // Prepends a key (or "[index]") to the path; returns *this for chaining.
  ReadError& within(std::string_view key);
  ReadError& within_index(std::size_t index);
};

template <class T>
using Decoded = std::expected<T, ReadError>;

// The pinned error texts. Values the document gave (a duplicated key, an unknown variant) are
// left out of message_without_values; names of this program's own (fields, variants) stay.
ReadError missing_field(std::string_view key, Position at = {});
ReadError duplicate_field(std::string_view key, Position at = {});
// "unknown variant `v`, expected `a` or `b`" (two), "... expected one of `a`, `b`, `c`" (more),
// "... expected `a`" (one).
ReadError unknown_variant(std::string_view value, const std::vector<std::string_view>& expected, Position at = {});
// "invalid type: {describe(node)}, expected {expected}" (without values: describe_kind)
ReadError invalid_type(const Node& node, std::string_view expected);
// "invalid value: {describe(node)}, expected {expected}" (without values: describe_kind)
ReadError invalid_value(const Node& node, std::string_view expected);
// "invalid length {n}, expected {expected}"
ReadError invalid_length(std::size_t n, std::string_view expected, Position at = {});

// How a node is named in invalid-type errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map"; a YAML empty value is "unit value".
std::string describe(const Node& node);
// The same without the value: "null", "boolean", "integer", "floating point", "string",
// "sequence", "map", "unit value".
std::string describe_kind(const Node& node);

// An error whose message quotes document values, with its message without them.
ReadError error_with_values(std::string message, std::string message_without_values, Position pos);

}  // namespace corvane::doc
