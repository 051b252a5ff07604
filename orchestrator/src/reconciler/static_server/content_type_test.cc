/*
 * Checks the two content type lookups against tables of input and expected type, without a server
 * or files. Each expectation prints its input, so a failing row can be told apart.
 */
#include "reconciler/static_server/content_type.h"

#include <gtest/gtest.h>

namespace corvane::static_server {
namespace {

// The fallback rows mark the limits of the match: upper case, endings that only the directory
// table knows (.htm, .mjs, .svg), a bare "/", and "js" without its dot.
TEST(ContentTypeTest, SinglePageTypesFollowThePathEnding) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "application/javascript"},
      {"/a/site.css", "text/css"},
      {"/data.json", "application/json"},
      {"/r.txt", "text/plain"},
      {"/APP.JS", "application/octet-stream"},
      {"/x.htm", "application/octet-stream"},
      {"/m.mjs", "application/octet-stream"},
      {"/logo.svg", "application/octet-stream"},
      {"/", "application/octet-stream"},
      {"js", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(spa_content_type(path), type) << path;
}

// Here "main.JS" does get a type, because the extension is lower-cased, and HTML comes without the
// charset that the single-page table adds.
TEST(ContentTypeTest, DirectoryTypesAreGuessedFromTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},
      {"a/b/main.JS", "application/javascript"},
      {"logo.svg", "image/svg+xml"},
      {"p.png", "image/png"},
      {"f.woff2", "font/woff2"},
      {"m.wasm", "application/wasm"},
      {"README", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"x.unknownext", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(guess_content_type(name), type) << name;
}

}  // namespace
}  // namespace corvane::static_server
