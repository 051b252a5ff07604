// A quick look at how deep a YAML text's flow collections ([...] and {...}) might nest, before the
// parser sees the text. The parser beneath the YAML reader (libfyaml 0.7.12) reads a whole line
// ahead of a flow collection that could be a mapping key, keeping every token: ten megabytes of
// `[` took seconds and gigabytes before its first event. The YAML reader parses only the text up
// to the place found here first, so that such a text is refused as too deep at once.
//
// The look is textual and may be wrong either way (a plain scalar's continuation line beginning
// with `[` counts as a collection; a tag it misreads may hide one): it only picks where to look.
// The refusal itself always comes from the parser and the tree builder, and the reader takes it
// from the start of the text only when no later text could make it right (too deep, or a
// collection where a mapping key must be); otherwise it reads the whole text as ever.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane::doc {

// The length of the shortest start of `text` in which the flow collections seem to nest deeper
// than `max_depth`: it ends just after the opening bracket that goes too deep. Nothing when they
// seem never to. Skips comments, quoted scalars and block scalars; counts a bracket in block
// context only where a node may start (after indentation, `- `, `? `, `: `, `--- `, a tag or an
// anchor). Linear in the length of the text.
std::optional<std::size_t> flow_depth_cut(std::string_view text, std::size_t max_depth);

}  // namespace corvane::doc
