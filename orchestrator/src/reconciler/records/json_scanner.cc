/*
 * Reads JSON text piece by piece, as the caller asks for it. The caller peeks at the next value
 * and calls the matching reader; inside a collection it alternates between next_key or
 * next_element and reading exactly one value. Bytes are consumed through bump, which keeps offset,
 * line and column in step, so that a failure can name its place. The stack in first_ has one flag
 * per open collection, pushed on opening and popped at the closing bracket. A failure leaves
 * position and stack where they were, so reading is not resumed after one.
 */
#include "reconciler/records/json_scanner.h"

#include <fmt/format.h>

#include "reconciler/records/debug_text.h"
#include "util/utf8.h"

namespace corvane {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Appends one code point as UTF-8. For example, U+00E9 takes the second branch: 0xE9 >> 6 is 3,
// giving 0xC3, and the low six bits 0x29 give 0xA9. read_escape, the caller, keeps lone surrogates
// out and cannot go above U+10FFFF.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string JsonScanner::error(std::string_view reason) const {
  // The column counts consumed bytes, which is why the readers consume an offending byte before
  // they fail: the message then points at that byte and not at the one before.
  return fmt::format("{} at line {} column {}", reason, line_, column_);
}

// Must not be called at the end of the text, as it looks at the current byte. A line feed counts
// to the line it ends, so the next line starts at column 0.
void JsonScanner::bump() {
  if (text_[offset_] == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  ++offset_;
}

void JsonScanner::skip_whitespace() {
  while (!at_end() && (current() == ' ' || current() == '\t' || current() == '\n' || current() == '\r')) bump();
}

// Decides by the first byte alone, so True means no more than a "t" until expect_literal has read
// the word. Only whitespace is consumed, so a repeated call gives the same answer.
JsonScanner::Next JsonScanner::peek() {
  skip_whitespace();
  if (at_end()) return Next::End;
  const unsigned char c = current();
  switch (c) {
    case '{': return Next::Object;
    case '[': return Next::Array;
    case '"': return Next::String;
    case 't': return Next::True;
    case 'f': return Next::False;
    case 'n': return Next::Null;
    default: return (c == '-' || is_digit(c)) ? Next::Number : Next::Invalid;
  }
}

// Gives an error on each path. At the end there is no byte to consume, so bump is called only
// after that case is ruled out.
JsonScanner::Expect<void> JsonScanner::value_start_error() {
  if (peek() == Next::End) return fail("EOF while parsing a value");
  bump();
  return fail("expected value");
}

JsonScanner::Expect<void> JsonScanner::open(char bracket) {
  // peek has to run first: it skips the whitespace and rules out the end before current() reads a
  // byte.
  if (peek() == Next::End || current() != static_cast<unsigned char>(bracket)) return value_start_error();
  bump();
  // Tested before the push, so 128 collections may be open at once and the next one fails. This
  // also bounds the recursion of skip_value.
  if (first_.size() >= kMaxJsonDepth) return fail("recursion limit exceeded");
  first_.push_back(true);
  return {};
}

JsonScanner::Expect<void> JsonScanner::begin_object() { return open('{'); }
JsonScanner::Expect<void> JsonScanner::begin_array() { return open('['); }

JsonScanner::Expect<std::optional<std::string>> JsonScanner::next_key() {
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing an object");
  if (current() == '}') {
    bump();
    first_.pop_back();
    return std::nullopt;
  }
  // From the second member on a comma must come first. In {"a":1,} the brace after the comma is
  // consumed and reported as a trailing comma at column 8. In {,} the flag is still set, so the
  // comma itself fails below as a key that is not a string.
  if (!first_.back()) {
    if (current() != ',') {
      bump();
      return fail("expected `,` or `}`");
    }
    bump();
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing an object");
    if (current() == '}') {
      bump();
      return fail("trailing comma");
    }
  }
  first_.back() = false;
  if (current() != '"') {
    bump();
    return fail("key must be a string");
  }
  auto key = read_string();
  if (!key) return std::unexpected(key.error());
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing an object");
  if (current() != ':') {
    bump();
    return fail("expected `:`");
  }
  bump();
  // The scanner now stands right behind the colon; the caller has to consume one value before
  // asking for the next key.
  return std::optional<std::string>(std::move(*key));
}

// Consumes the separator but nothing of the element itself. For "[," it therefore returns true,
// and the reader of the element is the one that fails.
JsonScanner::Expect<bool> JsonScanner::next_element() {
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing a list");
  if (current() == ']') {
    bump();
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (current() != ',') {
      bump();
      return fail("expected `,` or `]`");
    }
    bump();
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a list");
    if (current() == ']') {
      bump();
      return fail("trailing comma");
    }
  }
  first_.back() = false;
  return true;
}

// Builds the value digit by digit: "00e9" gives 0, 0, 14 and then 14 * 16 + 9 = 233. Four digits
// reach at most 0xFFFF.
JsonScanner::Expect<unsigned> JsonScanner::read_hex4() {
  unsigned value = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return fail("EOF while parsing a string");
    const unsigned char c = current();
    bump();
    unsigned digit;
    if (is_digit(c)) {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return fail("invalid escape");
    }
    value = value * 16 + digit;
  }
  return value;
}

// Called with the backslash already consumed; appends the decoded character to `out`.
JsonScanner::Expect<void> JsonScanner::read_escape(std::string& out) {
  if (at_end()) return fail("EOF while parsing a string");
  const unsigned char c = current();
  bump();
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return fail("invalid escape");
  }
  auto unit = read_hex4();
  if (!unit) return std::unexpected(unit.error());
  unsigned cp = *unit;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // At the end of the text substr yields an empty view, so a text that stops here is reported as
    // a lone surrogate too.
    if (text_.substr(offset_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
    bump();
    bump();
    auto low = read_hex4();
    if (!low) return std::unexpected(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
  }
  append_utf8(out, cp);
  return {};
}

JsonScanner::Expect<std::string> JsonScanner::read_string() {
  if (peek() != Next::String) {
    auto e = value_start_error();
    return std::unexpected(e.error());
  }
  bump();
  std::string out;
  while (true) {
    if (at_end()) return fail("EOF while parsing a string");
    const unsigned char c = current();
    bump();
    if (c == '"') break;
    if (c == '\\') {
      if (auto r = read_escape(out); !r) return std::unexpected(r.error());
    } else if (c < 0x20) {
      // Raw control bytes are refused, line feeds included; they may only come as escapes.
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      out += static_cast<char>(c);
    }
  }
  // Checked once over the whole decoded text, so the position given is behind the closing quote
  // and not at the bad byte. Escapes add only well-formed sequences, so a failure stems from raw
  // bytes.
  if (!is_valid_utf8(out)) return fail("invalid unicode code point");
  return out;
}

JsonScanner::Expect<std::string> JsonScanner::read_number() {
  if (peek() != Next::Number) {
    auto e = value_start_error();
    return std::unexpected(e.error());
  }
  const std::size_t start = offset_;
  // Consumes a run of digits and returns its length; 0 means that nothing was consumed.
  const auto digits = [&]() {
    std::size_t n = 0;
    while (!at_end() && is_digit(current())) {
      bump();
      ++n;
    }
    return n;
  };
  if (current() == '-') bump();
  if (at_end()) return fail("EOF while parsing a value");
  // A leading zero stands alone. Of "012" only "0" is taken, and the "12" left over fails in
  // whichever call comes next.
  if (current() == '0') {
    bump();
  } else if (digits() == 0) {
    // There is a byte to consume here: the end was ruled out above and digits() took nothing.
    bump();
    return fail("invalid number");
  }
  if (!at_end() && current() == '.') {
    bump();
    if (digits() == 0) return fail("invalid number");
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    bump();
    if (!at_end() && (current() == '+' || current() == '-')) bump();
    if (digits() == 0) return fail("invalid number");
  }
  // Handed back as text, so the caller picks type and range, and a large integer loses no digits
  // in a floating-point value.
  return std::string(text_.substr(start, offset_ - start));
}

JsonScanner::Expect<void> JsonScanner::expect_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return fail("EOF while parsing a value");
    // Compared before the byte is consumed but reported after, so "nulx" fails at column 4. What
    // follows the word is left to the next call.
    const bool same = current() == static_cast<unsigned char>(expected);
    bump();
    if (!same) return fail("expected ident");
  }
  return {};
}

JsonScanner::Expect<void> JsonScanner::read_null() {
  if (peek() != Next::Null) return value_start_error();
  return expect_literal("null");
}

// Walks over a value by the same readers that would read it, so a skipped value must be
// well-formed JSON within the same depth limit.
JsonScanner::Expect<void> JsonScanner::skip_value() {
  switch (peek()) {
    case Next::Object: {
      if (auto r = begin_object(); !r) return r;
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        if (auto r = skip_value(); !r) return r;
      }
    }
    case Next::Array: {
      if (auto r = begin_array(); !r) return r;
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto r = skip_value(); !r) return r;
      }
    }
    case Next::String: {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return {};
    }
    case Next::Number: {
      auto n = read_number();
      if (!n) return std::unexpected(n.error());
      return {};
    }
    case Next::True: return expect_literal("true");
    case Next::False: return expect_literal("false");
    case Next::Null: return expect_literal("null");
    case Next::End:
    case Next::Invalid: break;
  }
  return value_start_error();
}

JsonScanner::Expect<std::string> JsonScanner::describe_next() {
  switch (peek()) {
    // The bracket is consumed without a push to first_, so the scanner cannot go on into the
    // collection. The description is meant for an error that ends the reading.
    case Next::Object: bump(); return std::string("map");
    case Next::Array: bump(); return std::string("sequence");
    case Next::String: {
      auto s = read_string();
      if (!s) return s;
      return "string " + debug_quote(*s);
    }
    case Next::Number: {
      auto n = read_number();
      if (!n) return n;
      // Goes by the spelling, not the value: 1e2 and 1.0 count as floating point.
      const bool integer = n->find_first_of(".eE") == std::string::npos;
      return fmt::format("{} `{}`", integer ? "integer" : "floating point", *n);
    }
    case Next::True:
    case Next::False: {
      const bool value = peek() == Next::True;
      if (auto r = expect_literal(value ? "true" : "false"); !r) return std::unexpected(r.error());
      return fmt::format("boolean `{}`", value);
    }
    case Next::Null: {
      if (auto r = expect_literal("null"); !r) return std::unexpected(r.error());
      return std::string("null");
    }
    case Next::End:
    case Next::Invalid: break;
  }
  auto e = value_start_error();
  return std::unexpected(e.error());
}

JsonScanner::Expect<void> JsonScanner::finish() {
  skip_whitespace();
  if (at_end()) return {};
  // Consumes the first surplus byte so that the reported column includes it.
  bump();
  return fail("trailing characters");
}

}  // namespace corvane
