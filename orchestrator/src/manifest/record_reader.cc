/*
 * Splits a mapping node into entries and hands them on step by step. A record reader takes the
 * list from record_entries and passes it to walk_fields, which reads the known keys and can
 * collect the rest; find_tag then picks the tag out of such a rest, and read_variant_tag turns its
 * value into an index. The lists hold pointers into the node, so the document must outlive them.
 */
#include "manifest/record_reader.h"

#include <algorithm>
#include <string>
#include "manifest/unread_keys.h"

namespace corvane {

using doc::Decoded;
using doc::Entry;
using doc::Flavor;
using doc::Kind;
using doc::Node;
using doc::ReadError;

Decoded<Retained> record_entries(const Node& n, Flavor f, std::string_view expected) {
  Retained out;
  if (n.kind == Kind::Map) {
    out.reserve(n.entries.size());
    for (const Entry& e : n.entries) out.push_back(&e);
    return out;
  }
  // Only a missing YAML value counts as empty; a written null such as ~ still fails as an invalid
  // type.
  if (f == Flavor::Yaml && n.is_empty_value()) return out;
  return std::unexpected(doc::invalid_type(n, expected));
}

std::optional<ReadError> walk_fields(const Retained& entries, const std::vector<std::string_view>& keys,
                                     doc::FieldSet& seen, const FieldReader& read, Retained* rest) {
  for (const Entry* e : entries) {
    const std::string& key = Node::key_text(*e);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      if (rest) {
        rest->push_back(e);
      } else {
        note_unread_key(key);
      }
      continue;
    }
    // Duplicates are caught before the value is read, so the second value is never decoded. This
    // error names the key in its message and gets no path from here, unlike an error from read,
    // which is placed within the key.
    if (auto dup = seen.note(*e)) return dup;
    KeyScope scope(key);
    if (auto err = read(key, *e->value)) {
      err->within(key);
      return err;
    }
  }
  return std::nullopt;
}

Decoded<const Entry*> find_tag(const Retained& entries, std::string_view tag, doc::Position at, Retained& rest) {
  const Entry* found = nullptr;
  for (const Entry* e : entries) {
    if (Node::key_text(*e) != tag) {
      rest.push_back(e);
      continue;
    }
    // The error points at the second tag's key. By then rest may already hold entries, so it is of
    // use only after success.
    if (found) return std::unexpected(doc::duplicate_field(tag, e->key->pos));
    found = e;
  }
  if (!found) return std::unexpected(doc::missing_field(tag, at));
  return found;
}

Decoded<std::size_t> read_variant_tag(const Node& n, const std::vector<std::string_view>& names) {
  if (n.kind == Kind::String) {
    auto it = std::find(names.begin(), names.end(), n.text);
    if (it == names.end()) return std::unexpected(doc::unknown_variant(n.text, names, n.pos));
    return static_cast<std::size_t>(it - names.begin());
  }
  if (n.kind == Kind::UInt) {
    // The bound is checked before the cast, so a huge index cannot be narrowed into a valid one.
    // With three names 2 is accepted and 3 fails with "0 <= i < 3".
    if (n.u >= names.size()) {
      return std::unexpected(doc::invalid_value(n, "variant index 0 <= i < " + std::to_string(names.size())));
    }
    return static_cast<std::size_t>(n.u);
  }
  return std::unexpected(doc::invalid_type(n, "variant identifier"));
}

Decoded<std::optional<std::string>> read_optional_own_text(const Node& n, Flavor f) {
  if (doc::is_none(n, f)) return std::optional<std::string>();
  auto text = doc::read_own_text(n, f);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Decoded<std::vector<std::string>> read_own_text_list(const Node& n, Flavor f) {
  std::vector<std::string> out;
  if (f == Flavor::Yaml && n.is_empty_value()) return out;
  if (n.kind != Kind::Seq) return std::unexpected(doc::invalid_type(n, "a sequence"));
  out.reserve(n.items.size());
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    auto text = doc::read_own_text(*n.items[i], f);
    if (!text) {
      // One bad element fails the whole list; the third one is reported under [2].
      text.error().within_index(i);
      return std::unexpected(std::move(text.error()));
    }
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace corvane
