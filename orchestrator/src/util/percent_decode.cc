/*
 * Turns a "%" and its two hex digits into one byte, in a single pass that the strict and the
 * lenient form share.
 */
#include "util/percent_decode.h"

namespace corvane {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes; a bad escape fails (`strict`) or is kept.
std::optional<std::string> decode(std::string_view s, bool strict) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow: in "%4", 0 + 2 is not below the size 2, so hi is -1.
    const int hi = s[i] == '%' && i + 2 < s.size() ? hex_value(s[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(s[i + 2]) : -1;
    if (lo < 0) {
      if (strict && s[i] == '%') return std::nullopt;
      out += s[i];
      continue;
    }
    // "%2F" gives 2 * 16 + 15 = 47, the slash.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) { return decode(text, true); }

// Without `strict`, decode has no way to nullopt, so there is a value to take.
std::string percent_decode_lenient(std::string_view text) { return *decode(text, false); }

}  // namespace corvane
