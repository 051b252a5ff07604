// How a request path finds its asset: decoding, the fallbacks and the content types.
#include "assets/request_resolution.h"

#include <gtest/gtest.h>

#include "assets/web_assets.h"

namespace corvane::desktop {

const AssetTableData& fixture_assets();

namespace {

TEST(RequestLookupNameTest, DecodesAndTrims) {
  struct Case {
    std::string_view request;
    std::string_view name;
  };
  const Case cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/settings", "settings"},
      {"/settings/", "settings"},
      {"/settings//", "settings/"},  // only one trailing "/" goes
      {"/assets/index%2Ecss", "assets/index.css"},
      {"/a%20b.txt", "a b.txt"},
      {"/%C3%9Cn%C3%AF.txt", "\xc3\x9cn\xc3\xaf.txt"},
      {"/%2F", "/"},    // decoded after the trailing "/" is removed
      {"/%zz", "%zz"},  // a "%" that starts no escape stays
      {"/100%", "100%"},
      {"/%4", "%4"},
      {"/a%00b", std::string_view("a\0b", 3)},  // %00 is a NUL byte, not the end of the path
      {"/%FF", "\xef\xbf\xbd"},                 // invalid UTF-8 becomes U+FFFD
      {"/%C3", "\xef\xbf\xbd"},                 // a truncated sequence too
      {"/%C0%AF", "\xef\xbf\xbd\xef\xbf\xbd"},  // an overlong "/" is not a separator
      {"/\xff", "\xef\xbf\xbd"},
      {"settings", "settings"},  // no leading "/" to drop
  };
  for (const Case& c : cases) EXPECT_EQ(request_lookup_name(c.request), c.name) << c.request;
}

TEST(ResolveRequestTest, ExactThenHtmlThenIndexThenPageShell) {
  const EmbeddedAssetTable table(fixture_assets());
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/style%2Ecss", "/assets/style.css", "text/css"},
      {"/a%20b.txt", "/a b.txt", "text/plain"},
      {"/%C3%9Cn%C3%AF.txt", "/\xc3\x9cn\xc3\xaf.txt", "text/plain"},
      // Paths that name no file get the page shell, so the front end's router shows the route.
      {"/settings", "/index.html", "text/html"},
      {"/configure", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/ASSETS/APP.JS", "/index.html", "text/html"},
      {"/%zz", "/index.html", "text/html"},
      {"/index.html%00", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    const auto asset = resolve_request(table, c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
    EXPECT_EQ(asset->content_type, c.type) << c.request;
    EXPECT_EQ(asset->bytes, *table.get(c.served)) << c.request;
  }
}

TEST(ResolveRequestTest, TheFrontEndsBuild) {
  const EmbeddedAssetTable table(web_assets());
  const std::string shell = *table.get("/index.html");
  EXPECT_NE(shell.find("Loading Corvane..."), std::string::npos);
  for (const char* route : {"/", "/settings", "/configure", "/settings/"}) {
    EXPECT_EQ(resolve_request(table, route)->bytes, shell) << route;
  }
  // Every file of the build is served under its own path, with a fitting type; a style sheet's path
  // with its full stop encoded still finds the style sheet.
  for (const auto& [path, _] : table.iter()) {
    const auto asset = resolve_request(table, path);
    EXPECT_EQ(asset->path, path);
    EXPECT_NE(asset->content_type, "application/octet-stream") << path;
    if (path.ends_with(".css")) {
      std::string encoded(path);
      encoded.replace(encoded.rfind('.'), 1, "%2E");
      EXPECT_EQ(resolve_request(table, encoded)->path, path);
      EXPECT_EQ(resolve_request(table, encoded)->content_type, "text/css");
    }
  }
}

TEST(AssetContentTypeTest, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-x.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},
      {"/assets/index-x.css", "text/css"},
      {"/manifest.json", "application/json"},
      {"/logo192.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/robots.txt", "text/plain"},
      {"/a.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/UPPER.PNG", "image/png"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/a.exe", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_content_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace corvane::desktop
