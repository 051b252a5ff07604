// Shared steps of the record readers on the document tree: the record mapping itself, the walk over
// its entries with duplicate detection, the tag of a flattened union, and the own-text kinds that
// decode.h does not cover.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/document/decode.h"
#include "manifest/document/node.h"
#include "manifest/document/read_error.h"

namespace corvane {

// Entries of a record mapping that the record does not know itself, kept in document order for the
// flattened union that stands at the same level.
using Retained = std::vector<const doc::Entry*>;

// The entries of a record's mapping: a Map's entries; a YAML empty value counts as an empty mapping.
// Anything else fails with "invalid type: ..., expected {expected}".
doc::Decoded<Retained> record_entries(const doc::Node& n, doc::Flavor f, std::string_view expected);

// Reads the value of one own field; the error it returns is placed within the field's key.
using FieldReader = std::function<std::optional<doc::ReadError>(std::string_view key, const doc::Node& value)>;

// Walks entries in order. An entry whose key is in `keys` is noted in `seen` (a second one fails
// with "duplicate field `k`") and read at once by `read` (within a KeyScope of its key); the others
// go to `rest` when given, else are noted as unread (unread_keys.h) and ignored.
std::optional<doc::ReadError> walk_fields(const Retained& entries, const std::vector<std::string_view>& keys,
                                          doc::FieldSet& seen, const FieldReader& read, Retained* rest);

// Stores a decoded value into `out` or hands back its error.
template <class T, class U>
std::optional<doc::ReadError> assign(T& out, doc::Decoded<U> value) {
  if (!value) return std::move(value.error());
  out = std::move(*value);
  return std::nullopt;
}

// The tag of a flattened union among retained entries: the entry whose key is `tag`. Fails with
// "missing field `tag`" (at `at`) or "duplicate field `tag`". The other entries go to `rest`.
doc::Decoded<const doc::Entry*> find_tag(const Retained& entries, std::string_view tag, doc::Position at,
                                         Retained& rest);

// The shape chosen by a tag value: a string equal to one of `names`, or an unsigned index below
// their count. Errors: unknown variant, "invalid value: ..., expected variant index 0 <= i < N",
// "invalid type: ..., expected variant identifier".
doc::Decoded<std::size_t> read_variant_tag(const doc::Node& n, const std::vector<std::string_view>& names);

// An optional own text: none for the flavour's null forms, else an own text.
doc::Decoded<std::optional<std::string>> read_optional_own_text(const doc::Node& n, doc::Flavor f);

// A list of own texts: JSON an array of strings; YAML a sequence of scalars, and an empty value
// gives the empty list. Errors of an element are placed within "[i]".
doc::Decoded<std::vector<std::string>> read_own_text_list(const doc::Node& n, doc::Flavor f);

// An optional typed value: a Null node (JSON null, a plain YAML null form) counts as absent.
template <class T, class Read>
doc::Decoded<std::optional<T>> read_nullable(const doc::Node& n, Read read) {
  if (n.kind == doc::Kind::Null) return std::optional<T>();
  auto v = read(n);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}

}  // namespace corvane
