#include "reconciler/controller/entry_path.h"

#include <gtest/gtest.h>

#include "reconciler/controller/url_redaction.h"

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
  for (std::string_view bad : std::initializer_list<std::string_view>{"../x", "a/../../x", "/x", "", "./", std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(zip_entry_components(bad)) << bad;
  }
}

TEST(EntryPathTest, LinkTargetsMustStayInside) {
  const PathComponents top_link{"link"};
  const PathComponents deep_link{"bin", "sub", "link"};
  EXPECT_TRUE(link_target_stays_inside(top_link, "lib/x"));
  EXPECT_TRUE(link_target_stays_inside(deep_link, "../../lib"));
  EXPECT_TRUE(link_target_stays_inside(top_link, "a/../b"));
  EXPECT_FALSE(link_target_stays_inside(top_link, ".."));
  EXPECT_FALSE(link_target_stays_inside(deep_link, "../../../x"));
  EXPECT_FALSE(link_target_stays_inside(top_link, "/tmp"));
  EXPECT_FALSE(link_target_stays_inside(top_link, ""));
}

TEST(UrlRedactionTest, LeavesOutCredentialsQueriesAndFragments) {
  EXPECT_EQ(redact_url("https://user:pw@example.test:8/a/b.zip?token=1#f"), "https://example.test:8/a/b.zip");
  EXPECT_EQ(redact_url("http://host/p?x"), "http://host/p");
  EXPECT_EQ(redact_url("http://host/p@q"), "http://host/p@q");
  EXPECT_EQ(redact_url("http://u@host"), "http://host");
  EXPECT_EQ(redact_url("not a url?q"), "not a url");
}

TEST(UrlRedactionTest, CutsQueryStringsOutOfLogTexts) {
  EXPECT_EQ(redact_query_strings("Unsupported archive format: app.zip?token=s3cret"),
            "Unsupported archive format: app.zip");
  EXPECT_EQ(redact_query_strings("at '/c/app.tgz?a=1#f' and /d/x.zip#frag done"),
            "at '/c/app.tgz' and /d/x.zip done");
  EXPECT_EQ(redact_query_strings("no query here"), "no query here");
}

}  // namespace
}  // namespace corvane
