// The one change the log relay makes to a service's output: a carriage return just before a
// newline is dropped, and an output whose last line has no newline gets one at the end of the
// stream. Every other byte passes unchanged, whether or not it is valid text.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::log_relay {

class LineFilter {
 public:
  // Room that a block needs in front of its bytes: a carriage return held back at the end of the
  // previous block may be put there.
  static constexpr std::size_t kHeadroom = 1;

  // Filters, in place, the `size` bytes at block + kHeadroom (block[0] is free room). Returns the
  // bytes to write, inside `block`. A carriage return at the end is held until the next byte is known.
  std::string_view filter(char* block, std::size_t size);

  // At the end of the stream: a held carriage return, then "\n" when the last line is unterminated.
  std::string_view finish();

 private:
  bool held_cr_ = false;
  bool line_open_ = false;  // bytes have passed since the last newline
  char tail_[2];
};

}  // namespace corvane::log_relay
