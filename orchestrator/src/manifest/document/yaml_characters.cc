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
  if (d.value < kSmallest[d.length]) d.fault = "invalid length of a UTF-8 sequence";
  else if ((d.value >= 0xD800 && d.value <= 0xDFFF) || d.value > 0x10FFFF)
    d.fault = "invalid Unicode character";
  return d;
}

bool printable(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::optional<ReadError> check_yaml_characters(std::string_view text) {
  Position pos{1, 1};
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const Character d = b >= 0x20 && b < 0x7F ? Character{b, 1, nullptr} : decode(text, i);
    const char* fault = d.fault != nullptr ? d.fault
                        : printable(d.value) ? nullptr
                                             : "control characters are not allowed";
    if (fault != nullptr) {
      ReadError e;
      e.message = fault;
      e.pos = pos;
      return e;
    }
    i += d.length;
    if (d.value == '\n') pos = {pos.line + 1, 1};
    else ++pos.column;
  }
  return std::nullopt;
}

}  // namespace corvane::doc
