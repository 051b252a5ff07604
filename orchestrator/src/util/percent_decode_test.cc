/*
 * Runs each text through both decoders, which differ only where an escape is bad.
 */
#include "util/percent_decode.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(PercentDecodeTest, StrictRefusesBadEscapesLenientKeepsThem) {
  struct Case {
    std::string text;
    std::optional<std::string> strict;
    std::string lenient;
  } cases[] = {
      {"a%2Fb", "a/b", "a/b"},
      {"%41%62c", "Abc", "Abc"},
      {"caf%C3%A9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"100%", std::nullopt, "100%"},
      {"%4", std::nullopt, "%4"},
      {"%zz1", std::nullopt, "%zz1"},
      {"%%41", std::nullopt, "%A"},
      {"", "", ""},
  };
  // In "%%41" the strict form fails at the first "%"; the lenient one keeps it and decodes "%41"
  // to "A".
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.strict) << c.text;
    EXPECT_EQ(percent_decode_lenient(c.text), c.lenient) << c.text;
  }
}

}  // namespace
}  // namespace corvane
