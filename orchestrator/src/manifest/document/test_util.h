// Test helper: a one-line text form of a document tree that shows kinds, texts, order and
// duplicates, e.g. {a: u1, a: u2, b: [q"x", n~, s yes]}.
//   n<text> null, b<text> bool, i<value> / u<value> integers, f<text> float,
//   s<text> plain string, q"<text>" quoted or block string; keys by their text alone.
#pragma once

#include <string>

#include "manifest/document/node.h"
#include "manifest/document/reader.h"

namespace corvane::doc::testing {

// The root of a JSON text that must read.
inline NodePtr json_root(std::string_view text) { return read_json(text).value().root; }

// The node of a YAML value written after a key ("v: <value>"), a value that must read.
inline NodePtr yaml_value(std::string_view value) {
  return read_yaml("v: " + std::string(value)).value().root->entries[0].value;
}

inline std::string dump(const Node& n) {
  switch (n.kind) {
    case Kind::Null: return "n" + n.text;
    case Kind::Bool: return std::string(n.b ? "btrue" : "bfalse");
    case Kind::Int: return std::string("i").append(std::to_string(n.i));
    case Kind::UInt: return std::string("u").append(std::to_string(n.u));
    case Kind::Float: return "f" + n.text;
    case Kind::String: return n.plain ? "s" + n.text : "q\"" + n.text + "\"";
    case Kind::Seq: {
      std::string out = "[";
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        if (i != 0) out += ", ";
        out += dump(*n.items[i]);
      }
      return out + "]";
    }
    case Kind::Map: {
      std::string out = "{";
      for (std::size_t i = 0; i < n.entries.size(); ++i) {
        if (i != 0) out += ", ";
        out += Node::key_text(n.entries[i]) + ": " + dump(*n.entries[i].value);
      }
      return out + "}";
    }
  }
  return "?";
}

}  // namespace corvane::doc::testing
