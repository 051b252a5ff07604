/*
 * Finds the line and column of a node from the marks of libfyaml's tokens, and from the text
 * itself where no mark points at the right character. of() collects the possible starts (anchor,
 * tag, content) and takes the one with the lowest offset. passed() then moves last_end_ forward,
 * and scalar() and empty() search from there for the next event, so a skipped or reordered event
 * misplaces what follows. Offsets count bytes while columns count characters, which is why the two
 * are carried together.
 */
#include "manifest/document/yaml_node_start.h"

#include <algorithm>
#include <optional>

namespace corvane::doc {
namespace {

struct Spot {
  std::size_t offset = 0;
  Position pos;
};

std::optional<Spot> spot_of(const fy_mark* mark) {
  if (mark == nullptr) return std::nullopt;
  // Marks count lines and columns from 0, positions from 1.
  return Spot{mark->input_pos, {static_cast<std::size_t>(mark->line) + 1, static_cast<std::size_t>(mark->column) + 1}};
}

std::optional<Spot> start_of(fy_token* token) {
  return token == nullptr ? std::nullopt : spot_of(fy_token_start_mark(token));
}

std::size_t end_offset(fy_token* token) {
  const fy_mark* mark = token == nullptr ? nullptr : fy_token_end_mark(token);
  return mark == nullptr ? 0 : mark->input_pos;
}

// The one-character indicator (`&`, `*`, a quote) just before a token's start.
std::optional<Spot> indicator_before(std::optional<Spot> spot) {
  // The indicators are single ASCII characters, so one byte back is also one column back. The
  // column check keeps the step from crossing into the line before.
  if (spot && spot->offset > 0 && spot->pos.column > 1) {
    --spot->offset;
    --spot->pos.column;
  }
  return spot;
}

std::size_t characters(std::string_view bytes) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are left out, so a two-byte `é` counts as
  // one.
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The `|` or `>` of a block scalar's header. libfyaml starts the scalar at the line after the header
// (at the end of the text when there is none); the indicator is the first `|` or `>` on the header
// line at or after `from`, which is past everything before it (a key, an anchor, a tag).
Spot block_indicator(std::string_view text, const fy_mark& content, std::size_t from) {
  const Spot fallback = *spot_of(&content);
  std::size_t end = std::min(content.input_pos, text.size());
  std::size_t line = fallback.pos.line;
  // Content that begins a line is preceded by the header's break. Stepping back over it, with CR
  // LF as one break, puts `end` at the end of the header line. In `- >` at the end of the text
  // there is no break, and the line number stays as it is.
  if (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) {
    if (text[--end] == '\n' && end > 0 && text[end - 1] == '\r') --end;
    --line;
  }
  // With `end` at 0, `end - 1` would wrap round and search the whole text.
  const std::size_t break_before = end == 0 ? std::string_view::npos : text.find_last_of("\r\n", end - 1);
  const std::size_t line_start = break_before == std::string_view::npos ? 0 : break_before + 1;
  // In `a|b: |-` the key ends at offset 3, so its own `|` at offset 1 is passed over and the one
  // at offset 5 is found, giving column 6.
  const std::size_t at = text.substr(0, end).find_first_of("|>", std::max(from, line_start));
  if (at == std::string_view::npos || line == 0) return fallback;
  return {at, {line, characters(text.substr(line_start, at - line_start)) + 1}};
}

Position earliest(fy_token* anchor, fy_token* tag, std::optional<Spot> content, Position otherwise) {
  std::optional<Spot> best;
  // An anchor and a tag may come in either order, so offsets decide and not the order of this
  // list.
  for (const std::optional<Spot>& s : {indicator_before(start_of(anchor)), start_of(tag), content}) {
    if (s && (!best || s->offset < best->offset)) best = s;
  }
  return best ? best->pos : otherwise;
}

}  // namespace

Position NodeStart::of(fy_event& e) const {
  switch (e.type) {
    case FYET_SCALAR: return scalar(e.scalar);
    case FYET_ALIAS: return earliest(e.alias.anchor, nullptr, std::nullopt, empty());
    case FYET_SEQUENCE_START:
      return earliest(e.sequence_start.anchor, e.sequence_start.tag, start_of(e.sequence_start.sequence_start),
                      empty());
    case FYET_MAPPING_START:
      return earliest(e.mapping_start.anchor, e.mapping_start.tag, start_of(e.mapping_start.mapping_start), empty());
    default: return empty();
  }
}

bool NodeStart::is_flow_pair(fy_event& e) {
  if (e.type != FYET_MAPPING_START) return false;
  fy_token* start = e.mapping_start.mapping_start;
  const fy_mark* from = start == nullptr ? nullptr : fy_token_start_mark(start);
  const fy_mark* to = start == nullptr ? nullptr : fy_token_end_mark(start);
  // The parser makes up a `{` of no width for it.
  return fy_token_get_type(start) == FYTT_FLOW_MAPPING_START && from != nullptr && to != nullptr &&
         from->input_pos == to->input_pos;
}

Position NodeStart::scalar(const fy_event_scalar_data& s) const {
  std::optional<Spot> content = start_of(s.value);
  const enum fy_scalar_style style = fy_token_scalar_style(s.value);
  if (content && (style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED)) {
    content = indicator_before(content);
  } else if (content && (style == FYSS_LITERAL || style == FYSS_FOLDED)) {
    // An absent anchor or tag gives 0 and so never wins over last_end_.
    const std::size_t from = std::max({last_end_.input_pos, end_offset(s.anchor), end_offset(s.tag)});
    content = block_indicator(text_, *fy_token_start_mark(s.value), from);
  }
  return earliest(s.anchor, s.tag, content, empty());
}

Position NodeStart::empty() const {
  // Looks past blanks on the same line for the indicator. For `b:   # none` the key ends before
  // the `:` in column 2, so the empty value is placed at column 3.
  std::size_t i = std::min(last_end_.input_pos, text_.size());
  std::size_t column = static_cast<std::size_t>(last_end_.column) + 1;
  const Position at_end{static_cast<std::size_t>(last_end_.line) + 1, column};
  while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) {
    ++i;
    ++column;
  }
  if (i < text_.size() && (text_[i] == ':' || text_[i] == '-' || text_[i] == '?')) {
    return {at_end.line, column + 1};
  }
  return at_end;
}

void NodeStart::passed(fy_event& e) {
  const fy_mark* end = fy_event_end_mark(&e);
  bool closing_quote = false;
  if (e.type == FYET_SCALAR) {
    // A tagged or anchored empty scalar has no value token; a quoted one ends before its quote.
    for (fy_token* t : {e.scalar.anchor, e.scalar.tag, e.scalar.value}) {
      const fy_mark* m = t == nullptr ? nullptr : fy_token_end_mark(t);
      if (m != nullptr && (end == nullptr || m->input_pos >= end->input_pos)) end = m;
    }
    const enum fy_scalar_style style = fy_token_scalar_style(e.scalar.value);
    closing_quote = e.scalar.value != nullptr && (style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED);
  }
  // Marks never move last_end_ back; an event that ends earlier leaves it alone.
  if (end == nullptr || end->input_pos < last_end_.input_pos) return;
  last_end_ = *end;
  // Without this step, empty() would meet the closing quote of a key such as `'q':` and miss the
  // `:` after it.
  if (closing_quote && last_end_.input_pos < text_.size()) {
    ++last_end_.input_pos;
    ++last_end_.column;
  }
}

}  // namespace corvane::doc
