/*
 * Tests the cache layout alone first, then the whole way of a source through it. The early tests
 * need no network: they compare names and paths, and run the cleanup on a directory filled by
 * hand. CacheRoadTest chains download_paths, the Downloader and extract_archive against a test
 * HTTP server. Its sources share kHash and so one download directory, which lets a test repeat a
 * fetch and see what the earlier attempt left.
 */
#include "reconciler/controller/archive_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "reconciler/controller/archive_fixtures.h"
#include "reconciler/controller/downloader.h"
#include "reconciler/controller/test_http_server.h"
#include "reconciler/controller/unpack.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestHttpServer;
using testing::TestResponse;

constexpr std::string_view kHash = "0123456789abcdef";

// The last segment of the URL's path: a query string, a fragment, credentials and the host never
// become part of the name.
TEST(ArchiveCacheTest, ArchiveFileNameIsTheLastSegmentOfThePath) {
  struct Case {
    std::string_view source, name;
  } cases[] = {
      {"https://h/r/app.tar.gz", "app.tar.gz"},
      {"https://h/r/app.zip?x=1", "app.zip"},
      {"https://h/r/app.tar.gz?X-Amz-Signature=ab%2Fc&v=2", "app.tar.gz"},
      {"https://h/r/app.tgz#part", "app.tgz"},
      {"https://h/r/app.tar?v=2#part", "app.tar"},
      {"https://h/r/app.zip#frag?not=query", "app.zip"},
      {"https://h/get?file=/x/app.zip", "get"},  // a "/" in the query is no path
      {"https://u:p@h/r/app.zip", "app.zip"},
      {"https://h", "archive.tar.gz"},
      {"https://h?file=app.zip", "archive.tar.gz"},
      {"https://h/r/?v=2", "archive.tar.gz"},
      {"https://h/r/", "archive.tar.gz"},
      {"https://h/r/.", "archive.tar.gz"},
      {"https://h/r/..?v=1", "archive.tar.gz"},
      {"app.tgz", "app.tgz"},
      {"dir/app.zip?v=1", "app.zip"},
      {"", "archive.tar.gz"},
      {"https://h/r/...", "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(archive_file_name(c.source), c.name) << c.source;
}

TEST(ArchiveCacheTest, PathsLieBelowTheServiceAndRefuseNonPlainNames) {
  auto paths = download_paths("/cache", "api", "http://h/app.zip", kHash);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->download_dir, fs::path("/cache/services/api/0123456789abcdef"));
  EXPECT_EQ(paths->archive, fs::path("/cache/services/api/0123456789abcdef/app.zip"));
  EXPECT_EQ(paths->extracted, fs::path("/cache/services/api/0123456789abcdef/extracted"));
  // The last name needs its explicit length of 3: made from the bare literal, the view would end
  // at the NUL and test the name "a".
  for (std::string_view bad :
       std::initializer_list<std::string_view>{"", ".", "..", "a/b", std::string_view("a\0b", 3)}) {
    auto r = download_paths("/cache", bad, "http://h/app.zip", kHash);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), CorvaneError::Kind::Service);
  }
  // The hash is a path component too; "../x" joined unchecked would lead to /cache/services/x.
  EXPECT_FALSE(download_paths("/cache", "api", "http://h/app.zip", "../x"));
}

TEST(ArchiveCacheTest, StaleTemporariesAreRemovedAndNothingElse) {
  TempDir dir;
  testing::write_file(dir / ".download-00112233aabbccdd.part", "partial");
  testing::write_file(dir / ".staging-00112233aabbccdd.tmp/f", "half");
  testing::write_file(dir / ".staging-99112233aabbccdd.tmp/locked/f", "unreachable");
  // Runs after the file is written, since a user without root rights can create nothing below a
  // directory of mode 0000. For such a user, emptying the staging directory also fails until that
  // mode is changed.
  fs::permissions(dir / ".staging-99112233aabbccdd.tmp/locked", fs::perms::none);
  testing::write_file(dir / "app.tar.gz", "kept");
  testing::write_file(dir / "extracted/f", "kept");
  // Has the prefix and suffix of a partial download, but not the 16 hex digits between them, so it
  // must stay.
  testing::write_file(dir / ".download-notrandom.part", "kept");
  remove_stale_temporaries(dir.path());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".download-notrandom.part", "app.tar.gz", "extracted"}));
}

// The whole road of one source: fetch into the cache, unpack, and retry after failures.
class CacheRoadTest : public ::testing::Test {
 protected:
  // Stops at the first step that fails and returns its message as the error.
  std::expected<DownloadPaths, std::string> fetch_and_unpack(const std::string& source) {
    auto paths = download_paths(cache.path(), "svc", source, kHash);
    if (!paths) return std::unexpected(paths.error().to_string());
    fs::create_directories(paths->download_dir);
    // An archive already at its final path is used again without a fetch, so a truncated file left
    // there would spoil later calls.
    if (!fs::exists(paths->archive)) {
      // 500 ms is short enough for a response that stalls for 2 s to time out.
      auto fetched = Downloader::with_timeout(500ms)->download_to_file(source, paths->archive);
      if (!fetched) return std::unexpected(fetched.error().to_string());
    }
    auto unpacked = extract_archive(paths->archive, paths->extracted);
    if (!unpacked) return std::unexpected(unpacked.error().message);
    return *paths;
  }
  std::vector<std::string> cache_listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(cache.path())) {
      names.push_back(e.path().lexically_relative(cache.path()).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // GoogleTest builds a new fixture for each test, so no test sees another's cache.
  TempDir cache;
  TempDir work;
  TestHttpServer server;
};

TEST_F(CacheRoadTest, FailedFetchesLeaveTheCacheRetryable) {
  testing::build_archive(work / "app.tar.gz", "tar.gz", {{"bin/app", "file", "run", 0755}});
  const std::string body = testing::read_file(work / "app.tar.gz");
  const std::string source = server.url("/r/app.tar.gz");
  const std::string dir = "services/svc/0123456789abcdef";

  server.set("/r/app.tar.gz", {500, "Internal Server Error"});
  EXPECT_EQ(fetch_and_unpack(source).error(), "Network error: HTTP 500 Internal Server Error from '" + source + "'");
  server.set("/r/app.tar.gz", {200, "OK", {}, body, 0ms, 2s});  // stalls half way
  EXPECT_TRUE(fetch_and_unpack(source).error().starts_with("Network error: Failed to read response from '"));
  // Neither the HTTP 500 nor the broken transfer may leave a file: an archive at its final path
  // would pass the exists check, and the next call would unpack it instead of fetching again.
  EXPECT_EQ(cache_listing(), (std::vector<std::string>{"services", "services/svc", dir}));

  server.set("/r/app.tar.gz", {200, "OK", {}, body});
  auto paths = fetch_and_unpack(source);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(testing::read_file(paths->extracted / "bin/app"), "run");
  EXPECT_EQ(cache_listing(),
            (std::vector<std::string>{"services", "services/svc", dir, dir + "/app.tar.gz", dir + "/extracted",
                                      dir + "/extracted/bin", dir + "/extracted/bin/app"}));
}

TEST_F(CacheRoadTest, DotSegmentsAreStoredAsTheDefaultArchive) {
  testing::build_archive(work / "a.tar.gz", "tar.gz", {{"index.html", "file", "<p>"}});
  const std::string body = testing::read_file(work / "a.tar.gz");
  server.set("/r/", {200, "OK", {}, body});  // the client asks for /r/. and /r/.. as /r/ and /
  server.set("/", {200, "OK", {}, body});
  for (const char* path : {"/r/.", "/r/..", "/r/"}) {
    SCOPED_TRACE(path);
    auto paths = fetch_and_unpack(server.url(path));
    ASSERT_TRUE(paths) << paths.error();
    // "." and ".." exist as soon as the download directory does, so an archive path ending in one
    // would pass the exists check and nothing would be fetched.
    EXPECT_EQ(paths->archive.filename(), "archive.tar.gz");
    EXPECT_EQ(testing::read_file(paths->extracted / "index.html"), "<p>");
    // All three sources map to the same archive path; without this the second round would find the
    // first archive and skip its fetch.
    fs::remove_all(cache.path() / "services");
  }
}

TEST_F(CacheRoadTest, ABadArchiveLeavesNoExtractedTree) {
  // The link points at a directory of this test's own, outside the cache.
  const fs::path outside = work / "outside";
  // Must exist beforehand: it is where link/x would land if the link were followed, and is_empty
  // throws on a missing path.
  fs::create_directories(outside);
  testing::build_archive(work / "evil.tar.gz", "tar.gz",
                         {{"link", "symlink", outside.string()}, {"link/x", "file", "x"}});
  server.set("/evil.tar.gz", {200, "OK", {}, testing::read_file(work / "evil.tar.gz")});
  auto r = fetch_and_unpack(server.url("/evil.tar.gz"));
  ASSERT_FALSE(r);
  // The message names the link itself, so extraction has to end there, before the second entry is
  // written through it.
  EXPECT_EQ(r.error(),
            "Failed to extract tar.gz: symbolic link 'link' points outside the destination: " + outside.string());
  EXPECT_FALSE(fs::exists(cache.path() / "services/svc/0123456789abcdef/extracted"));
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace corvane
