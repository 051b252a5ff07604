// The two text readers. Both refuse nesting deeper than kMaxDepth, invalid UTF-8 and trailing
// content; the YAML reader refuses more than one document and complex keys, and shares aliased nodes.
#pragma once

#include <string_view>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"

namespace corvane::doc {

inline constexpr std::size_t kMaxDepth = 128;

Decoded<Document> read_json(std::string_view text);
Decoded<Document> read_yaml(std::string_view text);

}  // namespace corvane::doc
