/*
 * Counts newlines forward from the last offset asked for, and from the start again when an earlier
 * one is wanted.
 */
#include "manifest/document/line_index.h"

#include <algorithm>

namespace corvane::doc {

void LineIndex::advance_to(std::size_t offset) {
  offset = std::min(offset, text_.size());
  if (offset < offset_) {
    offset_ = 0;
    line_ = 1;
    line_start_ = 0;
  }
  for (std::size_t i = offset_; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line_;
      line_start_ = i + 1;
    }
  }
  offset_ = offset;
}

Position LineIndex::at(std::size_t offset) {
  advance_to(offset);
  return {line_, offset_ - line_start_ + 1};
}

Position LineIndex::after(std::size_t consumed) {
  advance_to(consumed);
  return {line_, offset_ - line_start_};
}

}  // namespace corvane::doc
