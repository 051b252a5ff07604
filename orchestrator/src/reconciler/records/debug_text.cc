/*
 * Walks the text one code point at a time and copies it, escaping what would be unreadable or
 * ambiguous between quotes.
 */
#include "reconciler/records/debug_text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvane {
namespace {

// The plain space is let through first because its category, space separator, is refused below; a
// no-break space is therefore escaped.
bool printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes and has already moved `i` past them, so
    // start to `i` is exactly what needs escaping.
    if (c < 0) {
      for (int32_t k = start; k < i; ++k) out += fmt::format("\\x{:02X}", s[k]);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (printable(c)) {
          out.append(text.substr(start, i - start));
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace corvane
