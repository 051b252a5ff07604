/*
 * Checks that detection repeats itself and, on 64-bit x86 Linux only, gives the exact words, and
 * that as_string puts one hyphen between the words without checking or changing them.
 */
#include "manifest/platform.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(PlatformTest, DetectGivesTheBuildTargetsWords) {
  Platform p = Platform::detect();
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(p, (Platform{"linux", "amd64"}));
  EXPECT_EQ(p.as_string(), "linux-amd64");
#endif
  EXPECT_EQ(Platform::detect(), p);
}

TEST(PlatformTest, AsStringJoinsTheWordsUnchanged) {
  EXPECT_EQ((Platform{"darwin", "arm64"}).as_string(), "darwin-arm64");
  EXPECT_EQ((Platform{"", ""}).as_string(), "-");
  EXPECT_EQ((Platform{"Dar-win", "x"}).as_string(), "Dar-win-x");
}

}  // namespace
}  // namespace corvane
