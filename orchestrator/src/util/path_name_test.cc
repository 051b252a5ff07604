/*
 * Tries is_plain_path_component on names at both edges of its rules.
 */
#include "util/path_name.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(PathNameTest, AcceptsPlainComponents) {
  // 255 bytes, the longest name accepted; the refused list ends with one of 256.
  const std::string longest(kMaxPathComponentBytes, 'n');
  // "..." passes because only "." and ".." are special, and the accented letter because its two
  // bytes lie above 0x7F.
  for (std::string_view name :
       {"web", "a.b", "...", ".hidden", "name with space", "caf\xc3\xa9", "x-1_2", longest.c_str()}) {
    EXPECT_TRUE(is_plain_path_component(name)) << name;
  }
}

TEST(PathNameTest, RefusesEverythingThatIsNotOneComponent) {
  // Held as std::string, with a length given for "a\0b", so that the NUL does not end the text
  // early.
  const std::string cases[] = {"",
                               ".",
                               "..",
                               "a/b",
                               "/",
                               "a\\b",
                               std::string("a\0b", 3),
                               "a\nb",
                               "\x1f",
                               "a\x7f",
                               std::string(kMaxPathComponentBytes + 1, 'n')};
  for (const auto& name : cases) EXPECT_FALSE(is_plain_path_component(name)) << name;
}

}  // namespace
}  // namespace corvane
