// The two text readers. Both refuse nesting deeper than kMaxDepth, invalid UTF-8 and trailing
// content; the YAML reader refuses control characters (yaml_characters.h), more than one document
// and complex keys, and shares aliased nodes (an alias counts at its full depth where it is placed,
// and an anchor is usable only after its node ends, so a tree never contains itself).
//
// Both skip a UTF-8 byte-order mark at the start of the text. Both refuse a text nested too deep
// as soon as its first kMaxDepth + 1 levels are read, whatever follows (the YAML reader with
// yaml_flow_depth.h's help), so a long text of `[` costs them neither time nor memory.
//
// Positions are 1-based; JSON columns count bytes, YAML columns characters. A JSON syntax error is
// placed where reading stopped: the last byte read, column 0 when nothing was read on that line
// (an empty text fails at line 1 column 0).
//
// YAML tags: "!!str" and "!" make a String; "!!null", "!!bool", "!!int", "!!float" require the
// scalar to read as that kind; "!!seq" and "!!map" must match the collection; other tags are
// refused. A YAML text without a document (empty, or only comments) reads as an empty value.
#pragma once

#include <string_view>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"

namespace corvane::doc {

inline constexpr std::size_t kMaxDepth = 128;

Decoded<Document> read_json(std::string_view text);
// The first JSON value of the text; whatever follows it is not read.
Decoded<Document> read_json_value(std::string_view text);
// read_json (whole: true) or read_json_value (whole: false).
Decoded<Document> read_json_text(std::string_view text, bool whole);
Decoded<Document> read_yaml(std::string_view text);

}  // namespace corvane::doc
