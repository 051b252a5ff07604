// Routes of the static server: /config.json and the mount path, through a real server.
#include "reconciler/static_server/static_router.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_server/test_client.h"
#include "reconciler/static_server/test_server.h"
#include "testing/temp_dir.h"

namespace corvane::static_server {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_file;
using testing::request;
using testing::TestServer;

// The config.json on disk has content of its own, so a body shows whether the file or the runtime
// configuration answered.
class StaticRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "index.html", "<h1>root</h1>");
    write_file(dir_ / "main.js", "main();");
    write_file(dir_ / "config.json", "{\"from\":\"file\"}");
  }
  StaticServerConfig config(std::string root_path, bool spa, std::map<std::string, std::string> runtime = {}) {
    StaticServerConfig c;
    c.content_dir = dir_.path();
    c.root_path = std::move(root_path);
    c.spa_mode = spa;
    c.runtime_config = std::move(runtime);
    return c;
  }
  TempDir dir_;
};

TEST_F(StaticRouterTest, AnswersTheRuntimeConfigurationAtTheTopLevel) {
  // The route must stay at the top level whether the content is mounted at the root or below it,
  // and in both modes.
  for (const char* root : {"/", "dist", "/app/"}) {
    for (bool spa : {false, true}) {
      TestServer server;
      ASSERT_TRUE(server.start(config(root, spa, {{"apiUrl", "http://127.0.0.1:9000"}, {"mode", "dev"}})));
      auto r = request(server.port(), "GET", "/config.json");
      EXPECT_EQ(r.status, 200) << root;
      EXPECT_EQ(r.header("content-type"), "application/json");
      EXPECT_EQ(r.header("cache-control"), "no-cache");
      // Compared as parsed JSON, so key order and spacing don't matter.
      EXPECT_EQ(nlohmann::json::parse(r.body), (nlohmann::json{{"apiUrl", "http://127.0.0.1:9000"}, {"mode", "dev"}}));
      EXPECT_EQ(request(server.port(), "HEAD", "/config.json").status, 200);
      // The path exists but takes no other method, so the answer is 405 with the allowed ones and
      // not a fall through to the content.
      auto post = request(server.port(), "POST", "/config.json");
      EXPECT_EQ(post.status, 405);
      EXPECT_EQ(post.header("allow"), "GET,HEAD");
    }
  }
}

// An empty map sets up no route, so the path reaches the content like any other, in both modes.
TEST_F(StaticRouterTest, WithoutRuntimeConfigurationTheFileIsServed) {
  for (bool spa : {false, true}) {
    TestServer server;
    ASSERT_TRUE(server.start(config("/", spa)));
    EXPECT_EQ(request(server.port(), "GET", "/config.json").body, "{\"from\":\"file\"}");
  }
}

TEST_F(StaticRouterTest, PlacesTheContentAtTheMountPath) {
  struct Case {
    const char* root;
    bool spa;
    const char* target;
    int status;
    std::string body;
  };
  // Files are kept for a year; the index page answered for "/" or a client route and errors are not.
  const auto kept = [](const Case& c) { return c.status == 200 && c.body != "<h1>root</h1>"; };
  // The root texts "", "." and "./" all mount at the top, while "./app" keeps its dot segment and
  // answers at "/./app". A mount at "app" matches whole segments, so "/application" is a 404.
  // Outside the mount even single-page mode answers 404, since the index fallback applies only to
  // paths below it.
  const Case cases[] = {
      {"", false, "/main.js", 200, "main();"},
      {".", false, "/main.js", 200, "main();"},
      {"./", true, "/main.js", 200, "main();"},
      {"/", false, "/", 200, "<h1>root</h1>"},
      {"app", false, "/app/main.js", 200, "main();"},
      {"app", false, "/main.js", 404, ""},
      {"app", false, "/", 404, ""},
      {"app", false, "/app", 200, "<h1>root</h1>"},
      {"app", false, "/application", 404, ""},
      {"/app", true, "/app/main.js", 200, "main();"},
      {"/app", true, "/app/some/route", 200, "<h1>root</h1>"},
      {"/app", true, "/main.js", 404, ""},
      {"./app", false, "/./app/main.js", 200, "main();"},
  };
  for (const auto& c : cases) {
    TestServer server;
    // The mount path is fixed when the router is created, so each case starts a server of its own.
    ASSERT_TRUE(server.start(config(c.root, c.spa)));
    auto r = request(server.port(), "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.root << " " << c.target;
    // The 404 cases expect an empty body, which tells a path outside the mount from the
    // single-page handler's "Not found" text.
    EXPECT_EQ(r.body, c.body) << c.root << " " << c.target;
    EXPECT_EQ(r.header("cache-control"), kept(c) ? "public, max-age=31536000, immutable" : "no-cache")
        << c.root << " " << c.target;
  }
}

// Bytes that JSON text cannot carry (a rendered template can produce them) fail the start instead
// of the writer.
TEST_F(StaticRouterTest, RuntimeConfigurationThatIsNotUtf8FailsTheStart) {
  // Covers a bad value, a bad key beside a good entry, and an encoded surrogate, which UTF-8 does
  // not allow. The good entry shows that the check goes on past the first pair.
  const std::map<std::string, std::string> bad[] = {
      {{"apiUrl", "http://\xff\xfe/"}},
      {{"ok", "fine"}, {"key\xc3", "value"}},
      {{"surrogate", "\xed\xa0\x80"}},
  };
  for (const auto& runtime : bad) {
    TestServer server;
    auto c = config("/", false, runtime);
    c.service_name = "web";
    auto started = server.start(c);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), CorvaneError::Kind::Service);
    EXPECT_EQ(started.error().service_name(), "web");
    // Only the two ends are compared, as the key between them is printed in a lossy form when it
    // is not valid UTF-8 itself.
    EXPECT_TRUE(started.error().message().starts_with("Runtime configuration entry '")) << started.error().message();
    EXPECT_TRUE(started.error().message().ends_with("' is not valid UTF-8")) << started.error().message();
  }
}

// The directory is opened while the router is created, so a missing one fails the start and not
// the first request. The error carries the path apart from the message.
TEST_F(StaticRouterTest, MissingContentDirectoryFailsTheStart) {
  TestServer server;
  auto c = config("/", false);
  c.content_dir = dir_ / "gone";
  auto started = server.start(c);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), CorvaneError::Kind::FileSystem);
  EXPECT_EQ(started.error().message(), "Static serve directory does not exist");
  EXPECT_EQ(started.error().path(), dir_ / "gone");
}

}  // namespace
}  // namespace corvane::static_server
