// The single-page handler, through a real server on 127.0.0.1.
#include "reconciler/static_server/spa_handler.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "http_server/test_client.h"
#include "reconciler/static_server/test_server.h"
#include "testing/temp_dir.h"

namespace corvane::static_server {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_file;
using testing::request;
using testing::TestServer;

// The length is given because the literal holds a zero byte, where construction from a bare
// pointer would stop. The bytes are not valid UTF-8, so the case also shows that files skip the
// check made on index pages.
const std::string kPng("\x89PNG\r\n\x1a\n\xff\xfe\x00\x01", 12);

class SpaHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "site/index.html", "<h1>root</h1>");
    write_file(dir_ / "site/app.js", "console.log(1)");
    // Differs from app.js in case alone, so the tree needs a file system that tells case apart.
    // The cases below expect the general binary type for it.
    write_file(dir_ / "site/APP.JS", "upper");
    write_file(dir_ / "site/logo.png", kPng);
    write_file(dir_ / "site/assets/index.html", "<h1>assets</h1>");
    write_file(dir_ / "site/a b.txt", "blank");
    // Lies beside the content directory, within reach of a single ".." segment.
    write_file(dir_ / "secret.txt", "outside");
    // Two links lead out of the content directory, one by a path in the temporary tree and one to
    // a system file; the third stays inside and must still be served.
    std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "site/leak.txt");
    std::filesystem::create_symlink("/etc/passwd", dir_ / "site/passwd.txt");
    std::filesystem::create_symlink("app.js", dir_ / "site/inner.js");
  }
  StaticServerConfig config() {
    StaticServerConfig c;
    c.content_dir = dir_ / "site";
    c.spa_mode = true;
    return c;
  }
  TempDir dir_;
};

TEST_F(SpaHandlerTest, AnswersFilesAndFallsBackToTheIndexPage) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    const char* type;
    bool kept = false;  // a file cached for a year; the index page answered for another path: "no-cache"
  };
  // The file "a b.txt" exists, yet "/a%20b.txt" gets the index page because the path is not
  // decoded. "/config.json" gets it too, as this configuration sets no runtime values and the
  // directory holds no such file.
  const Case cases[] = {
      {"GET", "/", "<h1>root</h1>", "text/html; charset=utf-8"},
      {"GET", "/index.html", "<h1>root</h1>", "text/html; charset=utf-8", true},
      {"GET", "/dashboard/settings", "<h1>root</h1>", "text/html; charset=utf-8"},
      {"GET", "/app.js", "console.log(1)", "application/javascript", true},
      {"POST", "/app.js", "console.log(1)", "application/javascript", true},
      {"GET", "/app.js?v=3", "console.log(1)", "application/javascript", true},
      {"GET", "///app.js", "console.log(1)", "application/javascript", true},
      {"GET", "/inner.js", "console.log(1)", "application/javascript", true},
      {"GET", "/APP.JS", "upper", "application/octet-stream", true},
      {"GET", "/logo.png", kPng, "application/octet-stream", true},
      {"GET", "/assets/", "<h1>assets</h1>", "text/html; charset=utf-8"},
      {"GET", "/assets", "<h1>assets</h1>", "text/html; charset=utf-8"},
      {"GET", "/a%20b.txt", "<h1>root</h1>", "text/html; charset=utf-8"},
      {"GET", "/config.json", "<h1>root</h1>", "text/html; charset=utf-8"},
      // Nothing outside the content directory is ever read.
      {"GET", "/../secret.txt", "<h1>root</h1>", "text/html; charset=utf-8"},
      {"GET", "/../../etc/passwd", "<h1>root</h1>", "text/html; charset=utf-8"},
      {"GET", "/assets/../../secret.txt", "<h1>root</h1>", "text/html; charset=utf-8"},
      {"GET", "/leak.txt", "<h1>root</h1>", "text/html; charset=utf-8"},
      {"GET", "/passwd.txt", "<h1>root</h1>", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto r = request(server.port(), c.method, c.target);
    // A fallback also answers 200, so the body and the cache header are what tell it from a file
    // that was found.
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("content-type"), c.type) << c.target;
    // "/" and "/index.html" share a body but not this header: the first is a fallback and the
    // second names the file itself.
    EXPECT_EQ(r.header("cache-control"), c.kept ? "public, max-age=31536000, immutable" : "no-cache") << c.target;
  }
}

// With the root page gone and the other index not valid UTF-8, no index page can be answered, so
// "/assets/" passes through both steps and ends at the same 404 as "/".
TEST_F(SpaHandlerTest, WithoutAReadableIndexPageAnswersNotFound) {
  std::filesystem::remove(dir_ / "site/index.html");
  write_file(dir_ / "site/assets/index.html", std::string("\xff\xfe bad utf-8"));
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  for (const char* target : {"/", "/dashboard", "/assets/"}) {
    auto r = request(server.port(), "GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "Not found") << target;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(r.header("cache-control"), "no-cache") << target;
  }
  // Files need no index page, so they are still answered.
  EXPECT_EQ(request(server.port(), "GET", "/app.js").body, "console.log(1)");
}

}  // namespace
}  // namespace corvane::static_server
