/*
 * Byte-wise text helpers that take no account of the locale: trimming, ASCII case folding,
 * replacing, splitting and escaping. trim and split return views into the caller's text, which
 * must outlive them, while the lowering, replacing and escaping helpers build new strings.
 * Case-blind comparison folds both sides through lower, so bytes outside A-Z must match exactly.
 */
#include "util/text.h"

#include <algorithm>

namespace corvane {
namespace {

constexpr std::string_view kBlanks = " \t\n\r\f\v";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trim(std::string_view text) {
  const size_t start = text.find_first_not_of(kBlanks);
  // Without this return, text that is empty or all blank would hand npos to substr as its start,
  // which throws.
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool istarts_with_ascii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
    out.append(text.substr(at, hit - at));
    out.append(to);
    // Goes on behind the match in the source, so `to` is not searched: "aaa" with "aa" to "b"
    // matches at 0, resumes at 2 and gives "ba".
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(begin));
      return parts;
    }
    parts.push_back(text.substr(begin, end - begin));
    // After a trailing separator `begin` equals the size, and the next round adds an empty last
    // piece.
    begin = end + 1;
  }
}

std::string escape_control_bytes(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // Unsigned, because bytes from 0x80 up would be negative in a signed char and pass the test for
  // control bytes.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace corvane
