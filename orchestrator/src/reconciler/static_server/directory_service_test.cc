// The directory service, through a real server on 127.0.0.1.
#include "reconciler/static_server/directory_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "reconciler/static_server/compressor.h"
#include "http_server/http_date.h"
#include "http_server/test_client.h"
#include "reconciler/static_server/test_server.h"
#include "testing/temp_dir.h"

namespace corvane::static_server {
namespace {

using http_server::format_http_date;

using corvane::testing::TempDir;
using corvane::testing::write_file;
using testing::request;
using testing::TestServer;

constexpr std::int64_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// Every case runs twice: with files just written (too fresh for the cache of small files, so
// answers come from the open file) and with a cache that keeps files at once (answers from bytes).
class DirectoryServiceTest : public ::testing::TestWithParam<bool> {
 protected:
  // Builds a small site with a file beside it that must stay unreachable, then starts the server
  // on the site directory. A failed start is a fatal failure, so the test body does not run.
  void SetUp() override {
    write_file(dir_ / "site/index.html", "<h1>root</h1>");
    write_file(dir_ / "site/docs/index.html", "<h1>docs</h1>");
    write_file(dir_ / "site/digits.txt", "0123456789");
    write_file(dir_ / "site/a b.txt", "blank");
    write_file(dir_ / "site/app.js", "full");
    write_file(dir_ / "site/app.js.gz", "gz-bytes");
    write_file(dir_ / "site/app.js.br", "br-bytes");
    // This sits one level above the content directory, where "/../secret.txt" would lead if ".."
    // were followed.
    write_file(dir_ / "secret.txt", "outside");
    // The first two links lead out of the content directory and must give 404; inner.txt stays
    // inside it and must be served.
    std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "site/leak.txt");
    std::filesystem::create_symlink("/etc/passwd", dir_ / "site/passwd");
    std::filesystem::create_symlink("digits.txt", dir_ / "site/inner.txt");
    // The fixed time lets tests compare exact dates. It has to be set after the file is written,
    // because writing updates the modification time.
    struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
    utimensat(AT_FDCWD, (dir_ / "site/digits.txt").c_str(), times, 0);
    StaticServerConfig c;
    c.content_dir = dir_ / "site";
    if (GetParam()) c.file_cache.settle = std::chrono::milliseconds(0);
    ASSERT_TRUE(server_.start(c));
  }
  // Members are destroyed in reverse order, so the server goes away before the directory it serves
  // from.
  TempDir dir_;
  TestServer server_;
};

TEST_P(DirectoryServiceTest, ServesFilesWithTheirMetadata) {
  auto r = request(server_.port(), "GET", "/digits.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "0123456789");
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_EQ(r.header("content-length"), "10");
  EXPECT_EQ(r.header("accept-ranges"), "bytes");
  EXPECT_EQ(r.header("last-modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  // The directory service does not set this header for a plain file, so the check covers the
  // server around it as well.
  EXPECT_EQ(r.header("cache-control"), "public, max-age=31536000, immutable");

  // HEAD must report the length that GET would have, 10, while sending no body.
  auto head = request(server_.port(), "HEAD", "/digits.txt");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "10");
  EXPECT_EQ(head.body, "");
}

// Runs through path decoding, normalising, links and methods, and checks the status, the body and
// the caching of each answer.
TEST_P(DirectoryServiceTest, AnswersPathsAndMethods) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string body;
    bool kept = false;  // cached for a year; else "no-cache"
  };
  // "%64" decodes to "d", so the encoded name reaches digits.txt. The encoded dots must be refused
  // like the plain ones, and "%zz" fails to decode. An existing file with a trailing slash is also
  // a 404, because a regular file is not a directory.
  const Case cases[] = {
      {"GET", "/", 200, "<h1>root</h1>"},
      {"GET", "/docs/", 200, "<h1>docs</h1>"},
      {"GET", "/a%20b.txt", 200, "blank", true},
      {"GET", "/%64igits.txt", 200, "0123456789", true},
      {"GET", "/inner.txt", 200, "0123456789", true},
      {"GET", "//digits.txt", 200, "0123456789", true},
      {"GET", "/missing.txt", 404, ""},
      {"GET", "/digits.txt/", 404, ""},
      {"GET", "/../secret.txt", 404, ""},
      {"GET", "/../../etc/passwd", 404, ""},
      {"GET", "/%2e%2e/secret.txt", 404, ""},
      {"GET", "/docs/%2E%2E/%2e%2e/secret.txt", 404, ""},
      {"GET", "/./digits.txt", 404, ""},
      {"GET", "/leak.txt", 404, ""},
      {"GET", "/passwd", 404, ""},
      {"GET", "/bad%zzescape", 404, ""},
      {"GET", "/nul%00.txt", 404, ""},
      {"POST", "/digits.txt", 405, ""},
      {"DELETE", "/", 405, ""},
      {"BREW", "/digits.txt", 405, ""},
  };
  for (const auto& c : cases) {
    auto r = request(server_.port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    // Index pages and error answers must not be kept for long: the page behind "/docs/" can
    // change, and a missing file may appear later.
    EXPECT_EQ(r.header("cache-control"), c.kept ? "public, max-age=31536000, immutable" : "no-cache") << c.target;
    if (c.status == 405) {
      EXPECT_EQ(r.header("allow"), "GET,HEAD") << c.target;
    }
  }
}

// The Location is built from the mount path and the normalised path: "//docs" must not send the
// browser to the host "docs".
TEST_P(DirectoryServiceTest, RedirectsADirectoryPathToItsTrailingSlash) {
  // The space checks that the name is encoded again for the Location after the request path was
  // decoded.
  write_file(dir_ / "site/my dir/index.html", "spaced");
  struct Case {
    const char* target;
    const char* location;
  };
  // "/%2Fdocs" decodes to "//docs", so an encoded slash must collapse in the same way as a plain
  // one.
  const Case cases[] = {
      {"/docs?x=1", "/docs/?x=1"}, {"//docs", "/docs/"},        {"///docs", "/docs/"},
      {"/%2Fdocs", "/docs/"},      {"/my%20dir", "/my%20dir/"}, {"/docs//", "/docs/"},
  };
  for (const auto& c : cases) {
    auto r = request(server_.port(), "GET", c.target);
    if (std::string_view(c.target) == "/docs//") {
      EXPECT_EQ(r.status, 200) << c.target;  // a trailing "/" already: the index page
      continue;
    }
    EXPECT_EQ(r.status, 307) << c.target;
    EXPECT_EQ(r.header("location"), c.location) << c.target;
  }

  // A second server with a mount path that ends in "/" shows that the redirect keeps the mount
  // path and joins it with a single slash.
  TestServer mounted;
  StaticServerConfig c;
  c.content_dir = dir_ / "site";
  c.root_path = "/app/";
  ASSERT_TRUE(mounted.start(c));
  EXPECT_EQ(request(mounted.port(), "GET", "/app//docs").header("location"), "/app/docs/");
}

// The cases all use digits.txt, whose ten bytes have the values of their own offsets, so a body
// such as "234" shows directly which range was sent.
TEST_P(DirectoryServiceTest, HonoursConditionsAndRanges) {
  // The file's time is kMtime: a date ten seconds earlier means it has changed since then, and an
  // equal date means it has not.
  const std::string before = "If-Modified-Since: " + format_http_date(kMtime - 10) + "\r\n";
  const std::string same = "If-Modified-Since: " + format_http_date(kMtime) + "\r\n";
  const std::string unmodified_before = "If-Unmodified-Since: " + format_http_date(kMtime - 10) + "\r\n";
  struct Case {
    std::string headers;
    int status;
    std::string body;
    std::string content_range;
  };
  // An empty content_range expects the header to be absent. "bytes=-3" means the last three bytes,
  // 7 to 9, and "bytes=10-" starts one past the last offset, so it cannot be satisfied and the
  // answer names only the size.
  const Case cases[] = {
      {same, 304, "", ""},
      {before, 200, "0123456789", ""},
      {unmodified_before, 412, "", ""},
      {"If-Unmodified-Since: " + format_http_date(kMtime) + "\r\n", 200, "0123456789", ""},
      {"Range: bytes=2-4\r\n", 206, "234", "bytes 2-4/10"},
      {"Range: bytes=-3\r\n", 206, "789", "bytes 7-9/10"},
      {"Range: bytes=8-\r\n", 206, "89", "bytes 8-9/10"},
      {"Range: bytes=10-\r\n", 416, "", "bytes */10"},
      {"Range: bytes=0-1,4-5\r\n", 416, "Cannot serve multipart range requests", ""},
      // If-Range: only a date equal to Last-Modified keeps the range; no entity tag ever matches.
      {"Range: bytes=2-4\r\nIf-Range: " + format_http_date(kMtime) + "\r\n", 206, "234", "bytes 2-4/10"},
      {"Range: bytes=2-4\r\nIf-Range: " + format_http_date(kMtime - 10) + "\r\n", 200, "0123456789", ""},
      {"Range: bytes=2-4\r\nIf-Range: " + format_http_date(kMtime + 10) + "\r\n", 200, "0123456789", ""},
      {"Range: bytes=2-4\r\nIf-Range: \"abc\"\r\n", 200, "0123456789", ""},
      {"Range: bytes=2-4\r\nIf-Range: W/\"abc\"\r\n", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    auto r = request(server_.port(), "GET", "/digits.txt", c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers;
    EXPECT_EQ(r.body, c.body) << c.headers;
    EXPECT_EQ(r.header("content-range"), c.content_range) << c.headers;
  }
}

// Changes files between requests to show that answers follow the current state of the directory,
// even when the cache may already hold the earlier bytes.
TEST_P(DirectoryServiceTest, AnswersForWhatThePathNamesNow) {
  // Asking twice gives the cached run a chance to answer the second request from kept bytes.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(request(server_.port(), "GET", "/digits.txt").body, "0123456789");
  EXPECT_EQ(request(server_.port(), "GET", "/docs/").body, "<h1>docs</h1>");

  // The path stays the same while the content grows from 10 to 13 bytes; the old body or the old
  // length would fail here.
  write_file(dir_ / "site/digits.txt", "0123456789abc");
  EXPECT_EQ(request(server_.port(), "GET", "/digits.txt").body, "0123456789abc");
  // The name that was just served now links outside the content directory, so neither the kept
  // bytes nor the link's target may be sent.
  std::filesystem::remove(dir_ / "site/digits.txt");
  std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "site/digits.txt");
  EXPECT_EQ(request(server_.port(), "GET", "/digits.txt").status, 404);

  // The page outside has the same text as the removed one, so a body check could not tell them
  // apart; the status has to show that the replaced directory is refused.
  write_file(dir_ / "elsewhere/index.html", "<h1>docs</h1>");
  std::filesystem::remove_all(dir_ / "site/docs");
  std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "site/docs");
  EXPECT_EQ(request(server_.port(), "GET", "/docs/").status, 404);
  EXPECT_EQ(request(server_.port(), "GET", "/docs/index.html").status, 404);
}

// The siblings hold plain marker text instead of compressed data, so the body shows which file was
// chosen.
TEST_P(DirectoryServiceTest, SendsPrecompressedSiblings) {
  struct Case {
    const char* accept;
    std::string body;
    const char* encoding;
  };
  // With equal weights Brotli wins; with "br;q=0.5, gzip" the weights are 500 and 1000, so gzip
  // does. "identity" names neither coding, and the original file is sent.
  const Case cases[] = {
      {"gzip", "gz-bytes", "gzip"},           {"br", "br-bytes", "br"}, {"gzip, br", "br-bytes", "br"},
      {"br;q=0.5, gzip", "gz-bytes", "gzip"}, {"identity", "full", ""},
  };
  for (const auto& c : cases) {
    auto r = request(server_.port(), "GET", "/app.js", std::string("Accept-Encoding: ") + c.accept + "\r\n");
    EXPECT_EQ(r.status, 200) << c.accept;
    EXPECT_EQ(r.body, c.body) << c.accept;
    EXPECT_EQ(r.header("content-encoding"), c.encoding) << c.accept;
    EXPECT_EQ(r.header("content-type"), "application/javascript") << c.accept;
  }
}

// No sibling exists for big.csv, so a coded answer has to be compressed while it is served.
TEST_P(DirectoryServiceTest, CompressesLargeFilesOnTheFly) {
  std::string big;
  // The rows add up to 188890 bytes: 10 of 6, 90 of 7, 900 of 8, 9000 of 9 and 10000 of 10.
  for (int i = 0; i < 20000; ++i) big += "row " + std::to_string(i) + "\n";
  write_file(dir_ / "site/big.csv", big);
  auto r = request(server_.port(), "GET", "/big.csv", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(r.header("content-encoding"), "gzip");
  // serve_file offers ranges, but its offsets count bytes of the plain file, so the offer must be
  // gone once the body is compressed.
  EXPECT_FALSE(r.has("accept-ranges"));
  EXPECT_EQ(decompress(Encoding::Gzip, r.body), big);
  // A range request is answered uncompressed even though gzip is allowed: offsets 0 to 5 are the
  // six bytes of the first row.
  auto ranged = request(server_.port(), "GET", "/big.csv", "Accept-Encoding: gzip\r\nRange: bytes=0-5\r\n");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, "row 0\n");
  EXPECT_FALSE(ranged.has("content-encoding"));
}

// Bool() supplies false and true; SetUp reads the value, and the suffix in the test name tells
// which way of answering failed.
INSTANTIATE_TEST_SUITE_P(FromFileAndFromCache, DirectoryServiceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromCache" : "FromFile"; });

}  // namespace
}  // namespace corvane::static_server
