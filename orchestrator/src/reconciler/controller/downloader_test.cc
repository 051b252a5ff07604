#include "reconciler/controller/downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <thread>

#include "reconciler/controller/test_http_server.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestHttpServer;
using testing::TestResponse;

class DownloaderTest : public ::testing::Test {
 protected:
  Downloader downloader(Duration timeout = 5s) { return *Downloader::with_timeout(timeout); }
  std::string error_of(const Result<std::string>& r) { return r ? "<success>" : r.error().to_string(); }
  // `body` at "/sized" with its Content-Length, and at "/unsized" ended by the connection's close.
  void serve_sized_and_unsized(const std::string& body) {
    server.set("/sized", {200, "OK", {}, body});
    TestResponse unsized{200, "OK", {}, body};
    unsized.unsized = true;
    server.set("/unsized", unsized);
  }
  TestHttpServer server;
};

TEST_F(DownloaderTest, ReturnsTheBodyOfA2xxAnswer) {
  server.set("/a", {200, "OK", {}, std::string("bin\0ary", 7)});
  server.set("/empty", {204, "No Content"});
  EXPECT_EQ(*downloader().download_bytes(server.url("/a")), std::string("bin\0ary", 7));
  EXPECT_EQ(*downloader().download_bytes(server.url("/empty")), "");
  ASSERT_TRUE(Downloader::create());
  EXPECT_EQ(Downloader::create()->timeout(), std::chrono::seconds(300));
}

TEST_F(DownloaderTest, RefusedStatusesAndFailedRequestsGiveTheirTexts) {
  server.set("/500", {500, "Internal Server Error", {}, "oops"});
  server.set("/599", {599, "Whatever"});
  server.set("/stall-head", {200, "OK", {}, "x", 3s});
  server.set("/stall-body", {200, "OK", {}, std::string(1000, 'x'), 0ms, 3s});
  const std::string u404 = server.url("/missing");
  struct Case {
    std::string url;
    std::string expected;
  } cases[] = {
      {u404, "Network error: HTTP 404 Not Found from '" + u404 + "'"},
      {server.url("/500"), "Network error: HTTP 500 Internal Server Error from '" + server.url("/500") + "'"},
      {server.url("/599"), "Network error: HTTP 599 <unknown status code> from '" + server.url("/599") + "'"},
      {server.url("/stall-head"), "Network error: Failed to download from '" + server.url("/stall-head") + "': "},
      {server.url("/stall-body"), "Network error: Failed to read response from '" + server.url("/stall-body") + "': "},
      {"http://127.0.0.1:1/x", "Network error: Failed to download from 'http://127.0.0.1:1/x': "},
      {"ftp://127.0.0.1/x", "Network error: Failed to download from 'ftp://127.0.0.1/x': "},
  };
  for (const Case& c : cases) {
    auto r = downloader(300ms).download_bytes(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().kind(), CorvaneError::Kind::Network);
    EXPECT_TRUE(error_of(r).starts_with(c.expected)) << error_of(r);
  }
}

TEST_F(DownloaderTest, FollowsRedirectsOnlyToHttp) {
  server.set("/target", {200, "OK", {}, "moved here"});
  server.set("/to-http", {302, "Found", {{"Location", server.url("/target")}}});
  server.set("/to-file", {302, "Found", {{"Location", "file:///etc/passwd"}}});
  EXPECT_EQ(*downloader().download_bytes(server.url("/to-http")), "moved here");
  auto r = downloader().download_bytes(server.url("/to-file"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(error_of(r).starts_with("Network error: Failed to download from '" + server.url("/to-file") + "': "))
      << error_of(r);
}

TEST_F(DownloaderTest, ErrorTextsLeaveOutCredentialsAndQueries) {
  const std::string secret_url = "http://user:hunter2@127.0.0.1:" + server.url("").substr(17) + "/missing?token=abc";
  auto r = downloader().download_bytes(secret_url);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_of(r), "Network error: HTTP 404 Not Found from '" + server.url("/missing") + "'");
}

TEST_F(DownloaderTest, TextIsDecodedByCharsetAndByteOrderMark) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string expected;
  } cases[] = {
      {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"text/plain; charset=\"iso-8859-1\"", "\xE9", "\xC3\xA9"},
      {"", "ok \xFF end", "ok \xEF\xBF\xBD end"},
      {"application/yaml", "a\xC3\x28", "a\xEF\xBF\xBD("},
      {"text/plain; charset=no-such-charset", "\xE9", "\xEF\xBF\xBD"},
      {"not a media type; charset=iso-8859-1", "\xE9", "\xEF\xBF\xBD"},
      {"text/plain; charset=iso-8859-1", "\xEF\xBB\xBFx\xC3\xA9", "x\xC3\xA9"},
      {"text/plain", std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {"text/plain", std::string("\xFE\xFF\0h\0i", 6), "hi"},
      {"text/plain; charset=utf-16le", std::string("h\0\0\xD8", 4), "h\xEF\xBF\xBD"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = "/t" + std::to_string(i);
    TestResponse response{200, "OK", {}, cases[i].body};
    if (!cases[i].content_type.empty()) response.headers.emplace_back("Content-Type", cases[i].content_type);
    server.set(path, response);
    auto text = downloader().download_text(server.url(path));
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, cases[i].expected) << "case " << i;
  }
}

TEST_F(DownloaderTest, TextBodyCapAcceptsItsLimitAndRefusesOneByteMore) {
  server.set("/fits", {200, "OK", {}, std::string(100000, 'a')});
  server.set("/over?token=t", {200, "OK", {}, std::string(100001, 'a')});
  EXPECT_EQ(downloader().download_text(server.url("/fits"), 100000)->size(), 100000u);
  EXPECT_EQ(
      error_of(downloader().download_text(server.url("/over?token=t"), 100000)),
      "Network error: Failed to read response from '" + server.url("/over") + "': response body exceeds 100000 bytes");
  // A body announced as too large is refused on its head: this one's bytes would only come after
  // the transfer's time limit.
  server.set("/announced", {200, "OK", {}, std::string(100001, 'a'), 0ms, 10s});
  EXPECT_EQ(error_of(downloader(2s).download_text(server.url("/announced"), 100000)),
            "Network error: Failed to read response from '" + server.url("/announced") +
                "': response body exceeds 100000 bytes");
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DownloaderTest, FileDownloadAppearsOnlyWhenComplete) {
  TempDir dir;
  const std::string body(300000, 'z');
  server.set("/app.tar.gz", {200, "OK", {}, body});
  server.set("/cut.tar.gz", {200, "OK", {}, body, 0ms, 3s});
  const auto dest = dir / "app.tar.gz";
  ASSERT_TRUE(downloader().download_to_file(server.url("/app.tar.gz"), dest));
  EXPECT_EQ(testing::read_file(dest), body);

  // Failures leave neither the final name nor a partial file; a later attempt succeeds.
  const auto cut = dir / "cut.tar.gz";
  auto r = downloader(300ms).download_to_file(server.url("/cut.tar.gz"), cut);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("Network error: Failed to read response from '"));
  r = downloader().download_to_file(server.url("/missing"), dir / "missing.zip");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Network error: HTTP 404 Not Found from '" + server.url("/missing") + "'");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"app.tar.gz"});
  server.set("/cut.tar.gz", {200, "OK", {}, body});
  ASSERT_TRUE(downloader().download_to_file(server.url("/cut.tar.gz"), cut));
  EXPECT_EQ(testing::read_file(cut), body);
}

// Every chunk written is told with the announced size, or without one when the body is only ended
// by the connection's close; a body over the limit leaves no file, announced or not.
TEST_F(DownloaderTest, FileDownloadTellsEachChunkAndKeepsItsLimit) {
  TempDir dir;
  const std::string body(200000, 'p');
  serve_sized_and_unsized(body);
  for (const char* path : {"/sized", "/unsized"}) {
    std::size_t sum = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    ASSERT_TRUE(downloader().download_to_file(server.url(path), dir / "p", body.size(),
                                              [&](std::size_t size, std::optional<std::uint64_t> total) {
                                                sum += size;
                                                totals.push_back(total);
                                              }));
    EXPECT_EQ(sum, body.size()) << path;
    ASSERT_FALSE(totals.empty());
    const std::optional<std::uint64_t> expected =
        std::string(path) == "/sized" ? std::optional<std::uint64_t>(body.size()) : std::nullopt;
    for (const auto& total : totals) EXPECT_EQ(total, expected) << path;
  }
  for (const char* path : {"/sized", "/unsized"}) {
    auto r = downloader().download_to_file(server.url(path), dir / "over", body.size() - 1, {});
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().to_string(), "Network error: Failed to read response from '" + server.url(path) +
                                         "': response body exceeds 199999 bytes");
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p"});
}

// A bounded download says whether it failed for the bound: a body past it, counted or announced,
// does; a missing file, a cut transfer and a stop do not, whatever their texts.
TEST_F(DownloaderTest, ABoundedDownloadTellsAFailureForItsSize) {
  TempDir dir;
  const std::string body(200000, 'p');
  serve_sized_and_unsized(body);
  server.set("/cut", {200, "OK", {}, body, 0ms, 3s});
  server.set("/slow", {200, "OK", {}, body, 3s});
  const auto no_stop = [] { return false; };
  const auto stop_now = [] { return true; };
  struct Case {
    const char* path;
    std::size_t bound;
    std::function<bool()> stop;
    bool too_large;
  };
  for (const Case& c : {Case{"/sized", body.size() - 1, no_stop, true},
                        Case{"/unsized", body.size() - 1, no_stop, true}, Case{"/missing", body.size(), no_stop, false},
                        Case{"/cut", body.size(), no_stop, false}, Case{"/slow", body.size(), stop_now, false}}) {
    auto r = downloader(c.path == std::string("/cut") ? 300ms : 30s)
                 .download_to_file(server.url(c.path), dir / "file", c.bound, {}, c.stop);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().too_large, c.too_large) << c.path << ": " << r.error().error.to_string();
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A server that sends nothing for longer than the stall limit, before its head or inside its body,
// is left long before the whole-request limit; so is one whose transfer is told to stop. Neither
// leaves a file.
TEST_F(DownloaderTest, AStalledOrStoppedTransferEndsEarly) {
  TempDir dir;
  server.set("/head", {200, "OK", {}, std::string(1000, 'h'), 60s});
  server.set("/body", {200, "OK", {}, std::string(1000, 'b'), 0ms, 60s});
  const Downloader stalling = *Downloader::with_timeout(120s, 1s);
  EXPECT_EQ(stalling.stall_limit(), 1s);
  EXPECT_EQ(Downloader::create()->stall_limit(), 60s);
  for (const char* path : {"/head", "/body"}) {
    const auto began = std::chrono::steady_clock::now();
    auto r = stalling.download_to_file(server.url(path), dir / "stalled");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind(), CorvaneError::Kind::Network) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << path;
  }
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  const auto began = std::chrono::steady_clock::now();
  auto r = downloader(120s).download_to_file(server.url("/body"), dir / "stopped", SIZE_MAX, {},
                                             [&] { return stop.load(); });
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().too_large);
  EXPECT_EQ(r.error().error.to_string(),
            "Network error: Failed to read response from '" + server.url("/body") + "': download stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A URL that libcurl cannot parse is not shown at all: what it would show may be a password.
TEST_F(DownloaderTest, AMalformedUrlIsNotShown) {
  for (const char* url : {"http://user:PWa?PWb@127.0.0.1:1/a", "http://user:PWa/PWb@127.0.0.1:1/a", "http://[::1/PW"}) {
    auto r = downloader().download_bytes(url);
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(error_of(r).starts_with("Network error: Failed to download from a malformed URL: ")) << error_of(r);
    EXPECT_EQ(error_of(r).find("PW"), std::string::npos) << error_of(r);
  }
}

TEST_F(DownloaderTest, OneDownloaderServesSeveralThreads) {
  server.set("/a", {200, "OK", {}, std::string(50000, 'a')});
  const Downloader shared = downloader();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = shared.download_bytes(server.url("/a"));
      if (r && r->size() == 50000) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
}

TEST_F(DownloaderTest, FileDownloadReportsAWriteFailureAsIo) {
  server.set("/a.zip", {200, "OK", {}, "data"});
  auto r = downloader().download_to_file(server.url("/a.zip"), "/nonexistent-dir/a.zip");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CorvaneError::Kind::Io);
  EXPECT_EQ(r.error().io_error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace corvane
