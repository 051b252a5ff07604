// Test helpers for the record readers: read a text in one flavour, hand a node to a reader, and
// show the outcome as the written JSON or the error ("path: message", without the position).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "manifest/document/node.h"
#include "manifest/document/reader.h"
#include "manifest/json_text.h"

namespace corvane::testing_util {

inline const char* flavor_name(doc::Flavor f) { return f == doc::Flavor::Json ? "json" : "yaml"; }

// The document of `text`, or a failed test. The node under test is the root, or the value of a
// lone "_" key, so a case can give a record the value null or (YAML) an empty value.
struct Parsed {
  doc::Document document;
  const doc::Node* node = nullptr;
};

inline Parsed parse_value(std::string_view text, doc::Flavor f) {
  auto d = f == doc::Flavor::Json ? doc::read_json(text) : doc::read_yaml(text);
  Parsed out;
  if (!d) {
    ADD_FAILURE() << flavor_name(f) << " text does not parse: " << d.error().to_string() << "\n" << text;
    return out;
  }
  out.document = std::move(*d);
  out.node = out.document.root.get();
  if (out.node->kind == doc::Kind::Map && out.node->entries.size() == 1 &&
      doc::Node::key_text(out.node->entries[0]) == "_") {
    out.node = out.node->entries[0].value.get();
  }
  return out;
}

inline std::string error_text(const doc::ReadError& e) {
  return "error: " + (e.path.empty() ? "" : e.path + ": ") + e.message;
}

// A record's JSON as its own to_json writes it: the `write` of outcome and check_cases.
inline constexpr auto write_json = [](const auto& record) { return to_json(record); };

// Reads `text` with `read`, and gives the compact JSON that `write` makes of the result or the
// error text. A result is also read back from its own JSON and must compare equal.
template <class Read, class Write>
std::string outcome(std::string_view text, doc::Flavor f, Read read, Write write) {
  Parsed p = parse_value(text, f);
  if (!p.node) return "unparsed";
  auto value = read(*p.node, f);
  if (!value) return error_text(value.error());
  std::string json = compact_json(write(*value));
  Parsed again = parse_value(json, doc::Flavor::Json);
  if (again.node) {
    auto back = read(*again.node, doc::Flavor::Json);
    if (!back) {
      ADD_FAILURE() << "written form does not read back: " << json << ": " << error_text(back.error());
    } else if (!(*back == *value)) {
      ADD_FAILURE() << "written form reads back to another value: " << json;
    }
  }
  return json;
}

struct Case {
  doc::Flavor flavor;
  std::string text;
  std::string expected;  // compact JSON of the result, or "error: [path: ]message"
};

constexpr doc::Flavor kJson = doc::Flavor::Json;
constexpr doc::Flavor kYaml = doc::Flavor::Yaml;

template <class Read, class Write>
void check_cases(const std::vector<Case>& cases, Read read, Write write) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(flavor_name(c.flavor)) + ": " + c.text);
    EXPECT_EQ(outcome(c.text, c.flavor, read, write), c.expected);
  }
}

}  // namespace corvane::testing_util
