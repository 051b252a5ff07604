#include "util/title_case.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace corvane {
namespace {

enum class Class { Upper, Lower, Digit, Separator, Other };

struct Character {
  icu::UnicodeString text;
  Class cls;
};

icu::UnicodeString upper(const icu::UnicodeString& s) { return icu::UnicodeString(s).toUpper(icu::Locale::getRoot()); }
icu::UnicodeString lower(const icu::UnicodeString& s) { return icu::UnicodeString(s).toLower(icu::Locale::getRoot()); }

Class classify(const icu::UnicodeString& c) {
  if (c == u"_" || c == u"-" || c == u" ") return Class::Separator;
  bool digits = c.length() > 0;
  for (int32_t i = 0; i < c.length(); ++i) digits = digits && c[i] >= u'0' && c[i] <= u'9';
  if (digits) return Class::Digit;
  const icu::UnicodeString up = upper(c), low = lower(c);
  if (up != low && c == up) return Class::Upper;
  if (up != low && c == low) return Class::Lower;
  return Class::Other;
}

std::vector<Character> characters(const icu::UnicodeString& text) {
  std::vector<Character> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    // Without break data each code point counts as one character.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
      icu::UnicodeString c(text, i, text.moveIndex32(i, 1) - i);
      out.push_back({c, classify(c)});
    }
    return out;
  }
  it->setText(text);
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    icu::UnicodeString c(text, start, end - start);
    out.push_back({c, classify(c)});
  }
  return out;
}

// True when the word ends after position i (rules on the following characters).
bool cut_after(const std::vector<Character>& cs, std::size_t i) {
  if (i + 1 >= cs.size()) return false;
  const Class c = cs[i].cls, n = cs[i + 1].cls;
  if (c == Class::Lower && (n == Class::Upper || n == Class::Digit)) return true;
  if (c == Class::Upper && n == Class::Digit) return true;
  if (c == Class::Digit && (n == Class::Lower || n == Class::Upper)) return true;
  return c == Class::Upper && n == Class::Upper && i + 2 < cs.size() && cs[i + 2].cls == Class::Lower;
}

void append_word(const std::vector<Character>& cs, std::size_t begin, std::size_t end, icu::UnicodeString& out) {
  if (begin == end) return;
  if (!out.isEmpty()) out.append(u' ');
  out.append(upper(cs[begin].text));
  icu::UnicodeString rest;
  for (std::size_t k = begin + 1; k < end; ++k) rest.append(cs[k].text);
  out.append(lower(rest));
}

}  // namespace

std::string title_case(std::string_view text) {
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const std::vector<Character> cs = characters(u);
  icu::UnicodeString out;
  std::size_t word = 0;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (cs[i].cls == Class::Separator) {
      append_word(cs, word, i, out);
      word = i + 1;
    } else if (cut_after(cs, i)) {
      append_word(cs, word, i + 1, out);
      word = i + 1;
    }
  }
  append_word(cs, word, cs.size(), out);
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace corvane
