#include "manifest/document/yaml_characters.h"

#include <cstdint>

namespace corvane::doc {
namespace {

struct Character {
  char32_t value = 0;
  std::size_t length = 1;
  const char* fault = nullptr;  // set when the bytes are not a character
};

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

Character decode(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  Character d;
  d.length = sequence_length(byte(i));
  if (d.length == 0) return {0, 1, "invalid leading UTF-8 octet"};
  if (d.length == 1) return {byte(i), 1, nullptr};
  d.value = byte(i) & (0xFF >> (d.length + 1));
  for (std::size_t k = 1; k < d.length; ++k) {
    if (i + k >= s.size()) return {0, 1, "incomplete UTF-8 octet sequence"};
    if ((byte(i + k) & 0xC0) != 0x80) return {0, 1, "invalid trailing UTF-8 octet"};
    d.value = (d.value << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (d.value < kSmallest[d.length])
    d.fault = "invalid length of a UTF-8 sequence";
  else if ((d.value >= 0xD800 && d.value <= 0xDFFF) || d.value > 0x10FFFF)
    d.fault = "invalid Unicode character";
  return d;
}

bool printable(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool blank_or_end(std::string_view s, std::size_t i) {
  return i >= s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r';
}

// Finds a block indicator (`-`, `?`, `:`) followed by blanks that hold a tab and then by what
// libfyaml 0.7.12 takes for block indentation. It refuses that in block context, but inside an
// explicit key (`? c:\t:`) it then crashes when the parser is destroyed, so the reader refuses it
// before the parser sees it.
class TabBeforeIndicator {
 public:
  // Called for each byte in order; the position of the tab when byte `i` completes the pattern.
  std::optional<Position> at(std::string_view s, std::size_t i, Position pos) {
    const char c = s[i];
    if (after_indicator_) {
      if (c == ' ') return std::nullopt;
      if (c == '\t') {
        if (!tab_) tab_ = pos;
        return std::nullopt;
      }
      // What libfyaml takes for block indentation here: `?`, `:`, `-` and a blank (refused, and
      // fatal inside an explicit key), or `|`, `>` (read, but fatal inside an explicit key).
      const bool refused = c == '?' || c == ':' || (c == '-' && blank_or_end(s, i + 1));
      const bool block_scalar = (c == '|' || c == '>') && explicit_key_seen_;
      if (tab_ && (refused || block_scalar)) return tab_;
      after_indicator_ = false;
      tab_.reset();
    }
    const bool starts = c == ':' || i == 0 || blank_or_end(s, i - 1);
    if (is_indicator(c) && starts && blank_or_end(s, i + 1)) {
      after_indicator_ = true;
      explicit_key_seen_ = explicit_key_seen_ || c == '?';
    }
    return std::nullopt;
  }

 private:
  static bool is_indicator(char c) { return c == '-' || c == '?' || c == ':'; }

  bool after_indicator_ = false;
  bool explicit_key_seen_ = false;  // a `?` indicator earlier in the text
  std::optional<Position> tab_;
};

ReadError fault_at(const char* message, Position pos) {
  ReadError e;
  e.message = message;
  e.pos = pos;
  return e;
}

}  // namespace

std::optional<ReadError> check_yaml_characters(std::string_view text) {
  Position pos{1, 1};
  TabBeforeIndicator tab_before_indicator;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const Character d = b >= 0x20 && b < 0x7F ? Character{b, 1, nullptr} : decode(text, i);
    const char* fault = d.fault != nullptr   ? d.fault
                        : printable(d.value) ? nullptr
                                             : "control characters are not allowed";
    if (fault != nullptr) return fault_at(fault, pos);
    if (auto tab = tab_before_indicator.at(text, i, pos)) {
      return fault_at("cannot use tab for indentation of block entry", *tab);
    }
    // Line breaks are a line feed, a carriage return, or the two together, as the parser counts them.
    const bool crlf = d.value == '\n' && i > 0 && text[i - 1] == '\r';
    i += d.length;
    if (d.value == '\r' || (d.value == '\n' && !crlf))
      pos = {pos.line + 1, 1};
    else if (!crlf)
      ++pos.column;
  }
  return std::nullopt;
}

}  // namespace corvane::doc
