/*
 * Pins the path rules that work on text alone: tar names holding a parent component are skipped,
 * zip names fold it away, and link targets are walked from the link's own directory.
 */
#include "reconciler/controller/entry_path.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(EntryPathTest, TarNamesDropRootAndDotsAndSkipParents) {
  using P = std::optional<PathComponents>;
  EXPECT_EQ(tar_entry_components("a/b"), P({"a", "b"}));
  EXPECT_EQ(tar_entry_components("/etc/x"), P({"etc", "x"}));
  EXPECT_EQ(tar_entry_components("./a//./b/"), P({"a", "b"}));
  for (const char* skipped : {"../evil", "a/../b", "..", "", "/", "./"}) {
    EXPECT_EQ(tar_entry_components(skipped), std::nullopt) << skipped;
  }
}

TEST(EntryPathTest, ZipNamesFoldParentsAndRefuseEscapes) {
  EXPECT_EQ(*zip_entry_components("a/./b/../c"), (PathComponents{"a", "c"}));
  EXPECT_EQ(*zip_entry_components("dir/"), (PathComponents{"dir"}));
  // The explicit length 3 keeps the NUL and the "b" behind it; built from the bare literal, the
  // view would end at the NUL and be the acceptable name "a".
  for (std::string_view bad :
       std::initializer_list<std::string_view>{"../x", "a/../../x", "/x", "", "./", std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(zip_entry_components(bad)) << bad;
  }
}

TEST(EntryPathTest, LinkTargetsMustStayInside) {
  const PathComponents top_link{"link"};
  const PathComponents deep_link{"bin", "sub", "link"};
  EXPECT_TRUE(link_target_stays_inside(top_link, "lib/x"));
  // The link's directory is bin/sub, so two ".." just reach the top; a third climbs out.
  EXPECT_TRUE(link_target_stays_inside(deep_link, "../../lib"));
  EXPECT_TRUE(link_target_stays_inside(top_link, "a/../b"));
  EXPECT_FALSE(link_target_stays_inside(top_link, ".."));
  EXPECT_FALSE(link_target_stays_inside(deep_link, "../../../x"));
  EXPECT_FALSE(link_target_stays_inside(top_link, "/tmp"));
  EXPECT_FALSE(link_target_stays_inside(top_link, ""));
}

}  // namespace
}  // namespace corvane
