// A neutral document tree that both the JSON and the YAML reader produce.
//
// It keeps what the record readers need and stock DOMs lose: entries in document order with
// duplicate keys kept, each scalar's text as written and whether it was quoted, the flavour of the
// source, and positions. Aliased YAML nodes are shared, not copied. Nesting is capped by the
// readers, so destroying a tree never recurses deeply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::doc {

enum class Flavor { Json, Yaml };

struct Position {
  std::size_t line = 0;    // 1-based; 0 when unknown
  std::size_t column = 0;  // 1-based
};

// Kinds of a node. A YAML plain scalar gets its kind from the YAML 1.2 core schema
// (null: ~ null Null NULL and empty; bool: true True TRUE false False FALSE; int: decimal with
// optional sign, 0x.., 0o..; float: decimal/exponent, .inf, .nan); every quoted or block scalar is a
// String. JSON kinds are the JSON ones. Integers: negative ones are Int (value in `i`), the others
// UInt (value in `u`); an integer outside 64 bits is a Float.
enum class Kind { Null, Bool, Int, UInt, Float, String, Seq, Map };

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Entry {
  NodePtr key;  // a scalar node (complex YAML keys are refused by the reader)
  NodePtr value;
};

struct Node {
  Kind kind = Kind::Null;
  // Scalars: the text as written. YAML: the scalar's value after unquoting ("~", "null", "8080",
  // "" for an empty value). JSON: the string's content, or the literal ("null", "true", "1.50").
  std::string text;
  bool plain = true;  // false for quoted (and YAML block) scalars; true for collections
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::vector<NodePtr> items;  // Seq
  std::vector<Entry> entries;  // Map, in document order, duplicates kept
  Position pos;

  bool is_scalar() const { return kind != Kind::Seq && kind != Kind::Map; }
  // YAML: a plain empty scalar (nothing after "key:"). Never true for JSON.
  bool is_empty_value() const { return kind == Kind::Null && text.empty() && plain; }
  // The key text of a map entry.
  static const std::string& key_text(const Entry& e) { return e.key->text; }
};

struct Document {
  Flavor flavor = Flavor::Json;
  NodePtr root;
};

}  // namespace corvane::doc
