/*
 * Turns a response body into UTF-8 text. decode_text_body takes the charset from
 * content_type_charset, lets a byte-order mark replace it, then sends UTF-8 to utf8_lossy and
 * other charsets through ICU, by way of UTF-16. The header parser is strict: one malformed part
 * discards the whole value, even a charset already read. A charset that ICU cannot open is no
 * error; the body is then read as UTF-8.
 */
#include "reconciler/controller/charset_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

#include "util/text.h"
#include "util/utf8.h"

namespace corvane {
namespace {

bool is_token_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// `s` without the spaces and tabs at both ends (the optional white space of a header).
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads one parameter value at the start of `rest` (a token or a quoted string); advances `rest`.
bool read_value(std::string_view& rest, std::string& value) {
  // A quoted value may contain ';', so it is read up to its closing quote, and a missing one is a
  // failure. A backslash takes the next character as it is. The text is appended, so value must
  // come in empty.
  if (!rest.empty() && rest.front() == '"') {
    size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value += rest[i];
    }
    if (i >= rest.size()) return false;
    rest.remove_prefix(i + 1);
    return true;
  }
  const size_t end = std::min(rest.find(';'), rest.size());
  value = std::string(trim_blanks(rest.substr(0, end)));
  rest.remove_prefix(end);
  return is_token(value);
}

// Writes U+FFFD for every invalid sequence, whatever the converter's own substitute is.
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* status) {
  // Reasons above UCNV_IRREGULAR report a reset, close or clone of the converter, not bad input.
  // For bad input the status has to be cleared, or the conversion would stop at the first invalid
  // sequence.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kReplacement[] = {0xFFFD};
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, status);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Decodes with an ICU converter; false when ICU does not know the charset.
bool decode_with_icu(std::string_view body, const std::string& charset, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(charset.c_str(), &status));
  if (U_FAILURE(status) || conv == nullptr) return false;
  ucnv_setToUCallBack(conv.get(), substitute_replacement, nullptr, nullptr, nullptr, &status);
  // Room for two UTF-16 units per byte and four more: 10 bytes get 24 units. If the output needs
  // more, ICU reports a failure and the function returns false.
  std::vector<UChar> utf16(body.size() * 2 + 4);
  const char* src = body.data();
  UChar* dst = utf16.data();
  // The flush argument is true because the whole body is given at once; a sequence cut off at its
  // end then reaches the callback.
  ucnv_toUnicode(conv.get(), &dst, utf16.data() + utf16.size(), &src, body.data() + body.size(), nullptr, true,
                 &status);
  if (U_FAILURE(status)) return false;
  const int32_t units = static_cast<int32_t>(dst - utf16.data());
  int32_t length = 0;
  status = U_ZERO_ERROR;
  // With no buffer this call just measures: it sets length and leaves an overflow status, which
  // must be reset before the call that writes.
  u_strToUTF8WithSub(nullptr, 0, &length, utf16.data(), units, 0xFFFD, nullptr, &status);
  out.assign(static_cast<size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, utf16.data(), units, 0xFFFD, nullptr, &status);
  return U_SUCCESS(status);
}

}  // namespace

std::string content_type_charset(std::string_view content_type) {
  std::string_view rest = content_type;
  const size_t semicolon = std::min(rest.find(';'), rest.size());
  const std::string_view media = trim_blanks(rest.substr(0, semicolon));
  const size_t slash = media.find('/');
  if (slash == std::string_view::npos || !is_token(media.substr(0, slash)) || !is_token(media.substr(slash + 1))) {
    return {};
  }
  rest.remove_prefix(semicolon);
  std::string charset;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ';'
    rest = trim_blanks(rest);
    if (rest.empty()) break;
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return {};
    const std::string name = ascii_lower(trim_blanks(rest.substr(0, eq)));
    if (!is_token(name)) return {};
    rest.remove_prefix(eq + 1);
    std::string value;
    if (!read_value(rest, value)) return {};
    rest = trim_blanks(rest);
    // Only a ';' may follow a value, which is also what the remove_prefix(1) at the top of the
    // loop counts on.
    if (!rest.empty() && rest.front() != ';') return {};
    // The first non-empty charset wins over later ones.
    if (name == "charset" && charset.empty()) charset = ascii_lower(value);
  }
  return charset;
}

std::string decode_text_body(std::string_view body, std::string_view content_type) {
  std::string charset = content_type_charset(content_type);
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
    charset = "utf-8";
  } else if (body.starts_with("\xFF\xFE")) {
    // With the mark removed, the charset name itself must state the byte order.
    body.remove_prefix(2);
    charset = "utf-16le";
  } else if (body.starts_with("\xFE\xFF")) {
    body.remove_prefix(2);
    charset = "utf-16be";
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8_lossy(body);
  std::string out;
  if (decode_with_icu(body, charset, out)) return out;
  return utf8_lossy(body);
}

}  // namespace corvane
