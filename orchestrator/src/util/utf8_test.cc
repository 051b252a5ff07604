#include "util/utf8.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Utf8Test, ReplacesEachMaximalInvalidSubsequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain /var/lib", "plain /var/lib"},
      {"\u00e9\u65e5\U0001F600", "\u00e9\u65e5\U0001F600"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"a\xFFz", "a" + r + "z"},
      {"\xC3", r},             // truncated two-byte sequence
      {"\xE6\x97z", r + "z"},  // truncated three-byte sequence is one subpart
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},                  // overlong lead byte
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(IsValidUtf8Test, AcceptsWellFormedRefusesTheRest) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"a\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(ClippedTest, CutsAtACharacterBoundaryAndMarksTheCut) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const Case cases[] = {
      {"short", 5, "short"},
      {"longer", 5, "longe..."},
      {"ab" + euro, 4, "ab..."},  // the cut would split the euro sign
      {"ab" + euro, 5, "ab" + euro},
      {euro + euro, 3, euro + "..."},
      {std::string(10, '\x80'), 4, "\x80..."},  // stray continuation bytes walk back at most 3
  };
  for (const auto& c : cases) EXPECT_EQ(clipped(c.text, c.max), c.expected) << c.text;
  EXPECT_EQ(clipped(std::string(100'000'000, 'x')).size(), kQuotedPrefixBytes + 3);
}

}  // namespace
}  // namespace corvane
