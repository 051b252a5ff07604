/*
 * Compacts each block in place, moving the runs between carriage returns down over the dropped
 * ones; two flags carry a pending carriage return and an open line from block to block until
 * finish.
 */
#include "reconciler/log_relay/line_filter.h"

#include <cstring>

namespace corvane::log_relay {

std::string_view LineFilter::filter(char* block, std::size_t size) {
  char* in = block + kHeadroom;
  char* const end = in + size;
  char* start = in;
  if (held_cr_ && size > 0) {
    held_cr_ = false;
    // After "one\r", a block "two" starts one byte earlier, in the headroom, and gives "\rtwo".
    if (*in != '\n') *--start = '\r';
  }
  char* out = in;
  while (in < end) {
    char* cr = static_cast<char*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
    char* const stop = cr != nullptr ? cr : end;
    if (out != in) std::memmove(out, in, static_cast<std::size_t>(stop - in));
    out += stop - in;
    in = stop;
    if (cr == nullptr) break;
    ++in;  // past the carriage return
    if (in == end) {
      held_cr_ = true;
    } else if (*in != '\n') {
      *out++ = '\r';
    }
  }
  const std::string_view passed(start, static_cast<std::size_t>(out - start));
  // A block of just "\r" passes nothing and must leave the flag as it was.
  if (!passed.empty()) line_open_ = passed.back() != '\n';
  return passed;
}

std::string_view LineFilter::finish() {
  std::size_t n = 0;
  if (held_cr_) {
    tail_[n++] = '\r';
    line_open_ = true;
    held_cr_ = false;
  }
  if (line_open_) tail_[n++] = '\n';
  line_open_ = false;
  return std::string_view(tail_, n);
}

}  // namespace corvane::log_relay
