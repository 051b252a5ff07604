// Turns byte offsets of a text into line and column positions. Offsets asked for in increasing
// order cost time proportional to the distance between them; an earlier offset starts over.
#pragma once

#include <cstddef>
#include <string_view>

#include "manifest/document/node.h"

namespace corvane::doc {

class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {}

  // The position of the byte at `offset`: line and column both 1-based, columns counted in bytes.
  Position at(std::size_t offset);
  // Where reading stopped after `consumed` bytes: the line of the last byte read and the number of
  // bytes read on that line (0 when nothing was read on it yet, so an empty text is line 1 column 0).
  Position after(std::size_t consumed);

 private:
  void advance_to(std::size_t offset);

  std::string_view text_;
  std::size_t offset_ = 0;      // every newline before this offset is counted
  std::size_t line_ = 1;        // line of offset_
  std::size_t line_start_ = 0;  // offset of the first byte of that line
};

}  // namespace corvane::doc
