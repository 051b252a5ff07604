/*
 * Runs tables of literal inputs through both mount path functions.
 */
#include "reconciler/static_server/mount_path.h"

#include <gtest/gtest.h>

namespace corvane::static_server {
namespace {

TEST(MountPathTest, NormalisesRootPathText) {
  // Only an empty or dot-only text collapses to "/"; a trailing slash, a leading "./" and a "*"
  // come through untouched.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},          {".", "/"},      {"./", "/"},         {"/", "/"},        {"/app", "/app"},
      {"/app/", "/app/"}, {"app", "/app"}, {"./app", "/./app"}, {"dist", "/dist"}, {"a/*b", "/a/*b"},
  };
  for (const auto& [text, mount] : cases) EXPECT_EQ(mount_path_for(text), mount) << text;
}

TEST(MountPathTest, StripsTheMountPathFromRequestPaths) {
  struct Case {
    const char* mount;
    const char* path;
    std::optional<std::string> inner;
  };
  // The near misses matter most: "/application" shares the text of "/app" but is not below it, and
  // mount path "/app/" has to accept "/app" without the slash.
  const Case cases[] = {
      {"/", "/a/b.js", "/a/b.js"},
      {"/app", "/app", "/"},
      {"/app", "/app/", "/"},
      {"/app", "/app/main.js", "/main.js"},
      {"/app", "/main.js", std::nullopt},
      {"/app", "/application", std::nullopt},
      {"/app/", "/app/x", "/x"},
      {"/app/", "/app", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_mount_path(c.mount, c.path), c.inner) << c.mount << " " << c.path;
}

}  // namespace
}  // namespace corvane::static_server
