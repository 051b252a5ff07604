/*
 * Checks the text helpers on edge cases with literal inputs and results: empty text, separators at
 * the ends, overlapping matches, and bytes above 0x7F, which must come through untouched.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Text, TrimsAsciiWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\r\n\f\va b\v\f\n\r\t "), "a b");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // a no-break space is text
}

TEST(Text, ComparesAndLowersAsciiCase) {
  EXPECT_EQ(ascii_lower("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
  EXPECT_TRUE(iequals_ascii("Accept-Encoding", "accept-encoding"));
  EXPECT_FALSE(iequals_ascii("accept", "accepts"));
  // The UTF-8 forms of É and é differ in their second byte, which is not folded.
  EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(istarts_with_ascii("Text/HTML; charset=x", "text/html"));
  // The text is shorter than the prefix, so the size check answers before the comparison.
  EXPECT_FALSE(istarts_with_ascii("te", "text"));
}

TEST(Text, SplitsKeepingEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split("a//b", '/'), (V{"a", "", "b"}));
  // A separator at either end yields an empty piece there.
  EXPECT_EQ(split("/a/", '/'), (V{"", "a", ""}));
  EXPECT_EQ(split("", '/'), (V{""}));
  EXPECT_EQ(split("abc", '/'), (V{"abc"}));
}

TEST(Text, ReplacesEveryOccurrenceOnce) {
  EXPECT_EQ(replace_all("$a and $a", "$a", "x"), "x and x");
  EXPECT_EQ(replace_all("$a", "$a", "$a$a"), "$a$a");  // a replacement is not scanned again
  // Overlapping matches: the first two letters are taken, leaving a single "a" that no longer
  // matches.
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("none", "$a", "x"), "none");
  EXPECT_EQ(replace_all("", "$a", "x"), "");
}

TEST(Text, EscapesControlBytesOnly) {
  EXPECT_EQ(escape_control_bytes("1.0\n2026 ERROR forged"), "1.0\\n2026 ERROR forged");
  // The length is given because the text begins with a NUL, at which a view built from the bare
  // literal would end.
  EXPECT_EQ(escape_control_bytes(std::string_view("\0\t\r\x1b[31m\x1f\x7f", 10)), "\\x00\\x09\\x0d\\x1b[31m\\x1f\\x7f");
  // Printable ASCII, the backslash and UTF-8 (even invalid) pass unchanged.
  EXPECT_EQ(escape_control_bytes(" ~a\\n \xC3\x89 \xE2\x80\xA8 \xFF"), " ~a\\n \xC3\x89 \xE2\x80\xA8 \xFF");
  EXPECT_EQ(escape_control_bytes(""), "");
}

}  // namespace
}  // namespace corvane
