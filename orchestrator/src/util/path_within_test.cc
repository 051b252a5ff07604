/*
 * Checks lies_below on paths as written, with no files behind them, then resolved_path on a real
 * directory tree with a link.
 */
#include "util/path_within.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(PathWithinTest, StrictlyBelowComponentByComponent) {
  EXPECT_TRUE(lies_below("/c/services/web/x", "/c/services/web"));
  EXPECT_TRUE(lies_below("/c/services/web/x/y", "/c/services/web"));
  EXPECT_FALSE(lies_below("/c/services/web", "/c/services/web"));
  EXPECT_FALSE(lies_below("/c/services/webx/y", "/c/services/web"));  // a longer name is a sibling
  EXPECT_FALSE(lies_below("/c/services", "/c/services/web"));
  EXPECT_FALSE(lies_below("/etc", "/c/services/web"));
}

TEST(PathWithinTest, ResolvedPathFollowsLinksAndDotDot) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "inside" / "a");
  fs::create_directories(tmp.path() / "outside");
  // As written, inside/link lies below inside, but it leads to outside.
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "inside" / "link");
  // The temporary directory may itself be reached through a link, so the expected paths start from
  // its resolved form.
  const fs::path root = *resolved_path(tmp.path());
  EXPECT_EQ(resolved_path(tmp.path() / "inside" / "a" / ".." / "a"), root / "inside" / "a");
  EXPECT_EQ(resolved_path(tmp.path() / "inside" / "link"), root / "outside");
  // Shows why a path is resolved before lies_below: unresolved, the link would count as inside.
  EXPECT_FALSE(lies_below(*resolved_path(tmp.path() / "inside" / "link"), root / "inside"));
  EXPECT_EQ(resolved_path(tmp.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace corvane
