// Fuzz target for the manifest readers: every input is read as a JSON and as a YAML document, as a
// whole manifest (Manifest::from_string: both readers, the record readers and validation) and as
// service overrides. Besides the sanitizers' findings it checks what the readers promise: no tree
// deeper than kMaxDepth, scalars and collections well formed, errors with a message and with a
// bounded text, YAML positions inside the text, and the decoding helpers total on any node.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "manifest/document/decode.h"
#include "manifest/document/reader.h"
#include "manifest/manifest.h"
#include "manifest/service_overrides.h"

namespace {

using namespace corvane::doc;

void check(bool ok) {
  if (!ok) std::abort();
}

// Height of a node (collection levels), memoised so that shared (aliased) nodes are walked once.
std::size_t height(const Node& n, std::unordered_map<const Node*, std::size_t>& memo) {
  if (n.is_scalar()) {
    check(n.items.empty() && n.entries.empty());
    (void)describe(n);
    return 0;
  }
  if (auto it = memo.find(&n); it != memo.end()) return it->second;
  check(n.kind == Kind::Seq ? n.entries.empty() : n.items.empty());
  std::size_t h = 0;
  for (const NodePtr& item : n.items) {
    check(item != nullptr);
    h = std::max(h, height(*item, memo));
  }
  for (const Entry& e : n.entries) {
    check(e.key != nullptr && e.value != nullptr && e.key->is_scalar());
    h = std::max(h, height(*e.value, memo));
  }
  memo[&n] = h + 1;
  return h + 1;
}

void exercise(const Decoded<Document>& doc) {
  if (!doc) {
    check(!doc.error().message.empty());
    (void)doc.error().to_string();
    return;
  }
  check(doc->root != nullptr);
  std::unordered_map<const Node*, std::size_t> memo;
  check(height(*doc->root, memo) <= kMaxDepth);
  const Node& root = *doc->root;
  (void)read_own_text(root, doc->flavor);
  (void)read_u16(root);
  (void)read_f32(root);
  (void)read_typed_string_map(root);
  (void)read_typed_string_list(root);
  if (root.kind == Kind::Map) {
    FieldSet fields;
    for (const Entry& e : root.entries) (void)fields.note(e);
  }
}

// YAML places every node on a line of the text, at a column of 1 or more, and an error at most one
// line past the last (where a text without a final line break ran out).
void check_yaml_positions(const Node& n, std::size_t lines, std::unordered_map<const Node*, bool>& seen) {
  if (!seen.emplace(&n, true).second) return;
  check(n.pos.line >= 1 && n.pos.line <= lines && n.pos.column >= 1);
  for (const NodePtr& item : n.items) check_yaml_positions(*item, lines, seen);
  for (const Entry& e : n.entries) {
    check_yaml_positions(*e.key, lines, seen);
    check_yaml_positions(*e.value, lines, seen);
  }
}

void exercise_yaml(std::string_view text) {
  auto doc = read_yaml(text);
  exercise(doc);
  // YAML's line breaks: a line feed, a carriage return, or both together.
  std::size_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) ++lines;
  if (!doc) {
    check(doc.error().pos.line >= 1 && doc.error().pos.line <= lines + 1 && doc.error().pos.column >= 1);
    return;
  }
  std::unordered_map<const Node*, bool> seen;
  check_yaml_positions(*doc->root, lines, seen);
}

// An error text quotes at most a short prefix of any value, so it stays near the input's size.
void check_error_text(const std::string& text, std::size_t input_size) {
  if (text.empty() || text.size() > 4096 + 2 * input_size) {
    std::fprintf(stderr, "error text of %zu bytes for an input of %zu: %.300s\n", text.size(), input_size,
                 text.c_str());
    std::abort();
  }
}

void exercise_records(std::string_view text) {
  auto manifest = corvane::Manifest::from_string(text);
  if (manifest) {
    (void)corvane::to_json_text(*manifest);
  } else {
    check_error_text(manifest.error().to_string(), text.size());
  }
  auto overrides = corvane::read_service_overrides_json(text);
  if (overrides) {
    (void)corvane::to_json_text(*overrides);
  } else {
    check_error_text(overrides.error().to_string(), text.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  exercise(read_json(text));
  exercise_yaml(text);
  exercise_records(text);
  return 0;
}
