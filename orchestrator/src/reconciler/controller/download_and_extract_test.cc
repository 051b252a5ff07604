// download_and_extract and its download task, against a real HTTP server on 127.0.0.1 and real
// archives.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "reconciler/controller/archive_fixtures.h"
#include "reconciler/controller/service_controller.h"
#include "reconciler/controller/test_http_server.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "util/async/async_test_util.h"
#include "util/log.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::build_archive;
using testing::FixtureEntry;
using testing::TempDir;
using testing::TestHttpServer;
using testing::TestResponse;
using Kind = DownloadResult::Kind;

// Gives the paths of all that lies below `dir`, relative to it. They are sorted because a
// directory is read in no fixed order, and tests compare whole lists or take the first name. A
// directory that does not exist sets `ec` and gives an empty list, so "nothing was written" and
// "never created" look the same here.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Puts both outcomes into one string: a path shows in angle brackets, so it can never equal an
// expected error text, and a mismatch prints what really came back.
std::string error_text(const Result<fs::path>& r) { return r ? "<path " + r->string() + ">" : r.error().to_string(); }
// Whether an answer only waits (for a download under way, or for a retry's backoff); None for a
// path as for a failure.
CorvaneError::Wait wait_of(const Result<fs::path>& r) { return r ? CorvaneError::Wait::None : r.error().wait(); }
using Wait = CorvaneError::Wait;

// A controller over a fresh data and cache directory, a run time, and a server to download from.
class DownloadAndExtractTest : public ::testing::Test {
 protected:
  DownloadAndExtractTest() : rt(async::Runtime::Options{4, 2}) {
    fs::create_directories(cache_dir());
    // The target of the archives that try to leave their tree. It must exist beforehand: a write
    // through a link or a climbing path would otherwise fail for want of a directory and the test
    // would pass for the wrong reason.
    fs::create_directories(outside());
    make_controller(cache_dir(), 10s);
  }
  ~DownloadAndExtractTest() override {
    // No task may outlive the directories it writes into.
    for (const auto& name : started) wait_for_end(name);
  }

  fs::path cache_dir() const { return dir / "cache"; }
  fs::path outside() const { return dir / "outside"; }
  fs::path service_dir(const std::string& name) const { return cache_dir() / "services" / name; }
  // The same layout the controller uses: {cache}/services/{name}/{source hash}. The hash is the
  // last part, so two sources of one service never share an archive or a tree.
  fs::path download_dir(const Service& s) const { return service_dir(s.name) / s.calculate_source_hash(); }

  // Replaces the controller of the constructor with one of other limits. Call it before the first
  // download of a test: wait_for_end() asks the present controller, so a task begun by the one
  // before would no longer be waited for.
  void make_controller(const fs::path& cache, Duration timeout, std::uint64_t size_limit = UnpackLimits{}.max_bytes) {
    ControllerContext context{rt.executor(), rt.blocking()};
    context.download_timeout = timeout;
    context.download_size_limit = size_limit;
    controller = std::make_unique<ServiceController>(*InstanceStore::create(dir / "data"), dir / "data", cache,
                                                     std::move(context));
  }

  static Service service(const std::string& name, const std::string& source) {
    Service s;
    s.name = name;
    s.source = source;
    return s;
  }

  Result<fs::path> call(const Service& s) {
    // Noted before the call runs, so that the destructor waits for the task even when an ASSERT
    // ends the test early.
    started.push_back(s.name);
    // Blocks until the coroutine has answered, not until the archive is there: the download goes
    // on in a thread of its own.
    return async::testing::block_on(rt.executor(), controller->download_and_extract(s));
  }

  // Polls the map until no task runs for `name`; gives the entry left behind.
  std::optional<DownloadResult> wait_for_end(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (controller->is_downloading(name)) {
      if (std::chrono::steady_clock::now() > deadline) {
        // Reports and goes on instead of throwing, because the destructor calls this too. The
        // entry returned is then still InProgress, which the caller's own check will show.
        ADD_FAILURE() << "download of '" << name << "' did not end";
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    return controller->downloads()->get(name);
  }

  // Starts the download, waits for it, and gives the entry the task left.
  std::optional<DownloadResult> download(const Service& s) {
    auto first = call(s);
    // An EXPECT, since an ASSERT cannot stand in a function that returns a value. It also means
    // that this helper fits just those calls that must start a task; for a tree already unpacked
    // or a retry that still waits, use call().
    EXPECT_EQ(error_text(first), "Service '" + s.name + "' error: Download started in background");
    return wait_for_end(s.name);
  }

  // The bytes of an archive built by the test.
  std::string archive_bytes(const std::string& format, const std::vector<FixtureEntry>& entries) {
    // Built under `work` and not under `dir`: the test of hostile archives counts what lies in
    // `dir`, and a file of the test's own would upset that count.
    const fs::path file = work / ("archive." + format);
    build_archive(file, format, entries);
    return testing::read_file(file);
  }
  void serve(const std::string& path, std::string body, std::chrono::milliseconds head_delay = 0ms) {
    server.set(path, TestResponse{200, "OK", {}, std::move(body), head_delay});
  }

  std::string failed(const std::string& text) const { return "Failed: " + text; }
  // Makes the entry one comparable string, with the path or the error in it, so that a single
  // EXPECT_EQ checks both the kind and its detail. No entry at all reads "absent".
  static std::string describe(const std::optional<DownloadResult>& r) {
    if (!r) return "absent";
    switch (r->kind) {
      case Kind::Completed: return "Completed: " + r->path.string();
      case Kind::Failed: return "Failed: " + r->error;
      case Kind::InProgress: return "InProgress";
    }
    return "?";
  }

  // The order matters, since members go in reverse: the controller before the run time whose
  // executors it was given, then the server, and the directories last.
  TempDir dir;
  TempDir work;
  TestHttpServer server;
  async::Runtime rt;
  std::unique_ptr<ServiceController> controller;
  std::vector<std::string> started;
  // Unpacks to three paths: bin, bin/app and index.html. The tests that compare a full listing
  // count on exactly these.
  const std::vector<FixtureEntry> app = {{"bin/", "dir", "", 0755},
                                         {"bin/app", "file", "#!/bin/sh\necho hi\n", 0755},
                                         {"index.html", "file", "<p>hi</p>"}};
};

// Follows one service through the whole life of a download, once for each archive name: started,
// in progress, completed in the map, and at last found on disk.
TEST_F(DownloadAndExtractTest, StartsInBackgroundReportsProgressThenReturnsTheTree) {
  struct Case {
    std::string format;
    std::string archive_name;
  } cases[] = {{"tar.gz", "app.tar.gz"}, {"zip", "app.zip"}, {"tar", "app.tar"}, {"tar.gz", "app.tgz"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive_name);
    log::CaptureSink logs;
    // "app.tgz" gives the same service name as "app.tar.gz", svc-tar.gz. Its source differs, so
    // its hash and its directory do too, and it is downloaded afresh rather than found on disk.
    const std::string name = "svc-" + c.format;
    // The delay holds the answer back long enough for the second call below to find the download
    // still running.
    serve("/" + c.archive_name, archive_bytes(c.format, app), 800ms);
    const Service s = service(name, server.url("/" + c.archive_name));
    // One server counts for all four cases, so each case looks at the difference from here.
    const int requests_before = server.requests();

    const Result<fs::path> set_going = call(s);
    EXPECT_EQ(error_text(set_going), "Service '" + name + "' error: Download started in background");
    EXPECT_EQ(wait_of(set_going), Wait::UnderWay);
    EXPECT_TRUE(controller->is_downloading(name));
    const Result<fs::path> running = call(s);
    EXPECT_EQ(error_text(running), "Service '" + name + "' error: Download in progress");
    EXPECT_EQ(wait_of(running), Wait::UnderWay);
    EXPECT_TRUE(logs.contains(log::Level::Debug, kControllerTarget,
                              "Service '" + name + "' download already in progress, waiting"));

    const fs::path extracted = download_dir(s) / "extracted";
    EXPECT_EQ(describe(wait_for_end(name)), "Completed: " + extracted.string());
    // The tree on disk is looked for before the map is asked. This call therefore returns the path
    // and also clears the Completed entry that the task left, which the check for nullopt below
    // confirms.
    auto done = call(s);
    ASSERT_TRUE(done) << error_text(done);
    EXPECT_EQ(*done, extracted);
    EXPECT_EQ(controller->downloads()->get(name), std::nullopt);
    EXPECT_EQ(server.requests() - requests_before, 1);

    EXPECT_EQ(testing::read_file(extracted / "bin/app"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(testing::read_file(extracted / "index.html"), "<p>hi</p>");
    // The full list also proves that no temporary file or staging directory stayed behind, and
    // that the archive is kept beside its tree.
    EXPECT_EQ(listing(download_dir(s)), (std::vector<std::string>{c.archive_name, "extracted", "extracted/bin",
                                                                  "extracted/bin/app", "extracted/index.html"}));
    EXPECT_TRUE(
        logs.contains(log::Level::Info, kControllerTarget, "Downloading service '" + name + "' from: " + s.source));
    EXPECT_TRUE(logs.contains(
        log::Level::Info, kControllerTarget,
        "Downloaded archive for service '" + name + "' to: " + (download_dir(s) / c.archive_name).string()));
    EXPECT_TRUE(logs.contains(log::Level::Info, kControllerTarget, "Extracting archive for service '" + name + "'"));
    EXPECT_TRUE(logs.contains(log::Level::Info, kControllerTarget,
                              "Service '" + name + "' download and extraction complete: " + extracted.string()));
    // Found on disk now: no request, no entry, whatever the map held.
    controller->set_download_result(name, DownloadResult::in_progress());
    EXPECT_EQ(error_text(call(s)), "<path " + extracted.string() + ">");
    EXPECT_EQ(controller->downloads()->get(name), std::nullopt);
    EXPECT_EQ(server.requests() - requests_before, 1);
  }
}

TEST_F(DownloadAndExtractTest, ConcurrentCallsStartOneDownload) {
  serve("/app.tar.gz", archive_bytes("tar.gz", app), 800ms);
  const Service s = service("busy", server.url("/app.tar.gz"));
  // These calls go past call(), so the name has to be noted by hand for the destructor.
  started.push_back(s.name);
  std::vector<std::future<Result<fs::path>>> calls;
  for (int i = 0; i < 12; ++i) {
    // All twelve are under way before the first result is awaited. The coroutine takes the service
    // by reference, so `s` has to live until the last future below has been read.
    calls.push_back(boost::asio::co_spawn(rt.executor(), controller->download_and_extract(s), boost::asio::use_future));
  }
  int background = 0, in_progress = 0;
  for (auto& f : calls) {
    const std::string text = error_text(f.get());
    if (text == "Service 'busy' error: Download started in background") ++background;
    if (text == "Service 'busy' error: Download in progress") ++in_progress;
  }
  EXPECT_EQ(background, 1);
  // One call claims the entry and starts the task; the other 12 - 1 = 11 meet its InProgress
  // entry. The delayed answer keeps the download running meanwhile: a call that came after its end
  // would get a path and be missing from both counts.
  EXPECT_EQ(in_progress, 11);
  EXPECT_EQ(wait_for_end(s.name)->kind, Kind::Completed);
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(call(s));
}

// A path that ends in "/" has an empty last segment, and "." and ".." are no file names. In these
// cases the archive is stored as archive.tar.gz, a name that still selects an unpacker.
TEST_F(DownloadAndExtractTest, ArchiveFileNameComesFromTheSourcesLastSegment) {
  const std::string tar_gz = archive_bytes("tar.gz", app);
  serve("/dl/", tar_gz);  // curl sends "/dl/." and "/dl/.." as "/dl/" and "/"
  serve("/", tar_gz);
  struct Case {
    std::string name, path, archive_name, outcome;  // outcome: "" for Completed, else the Failed text
  } cases[] = {
      {"slash", "/dl/", "archive.tar.gz", ""},
      {"dot", "/dl/.", "archive.tar.gz", ""},
      {"dotdot", "/dl/..", "archive.tar.gz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureSink logs;
    const Service s = service(c.name, server.url(c.path));
    const auto result = download(s);
    const fs::path extracted = download_dir(s) / "extracted";
    EXPECT_EQ(describe(result), c.outcome.empty() ? "Completed: " + extracted.string() : failed(c.outcome));
    EXPECT_EQ(fs::exists(extracted / "bin/app"), c.outcome.empty());
    EXPECT_TRUE(fs::is_regular_file(download_dir(s) / c.archive_name));
  }
}

// A presigned or versioned URL: the archive is named and unpacked as its path says, and the
// download directory is still the hash of the whole source, so each version has its own.
TEST_F(DownloadAndExtractTest, AQueryOrAFragmentLeavesTheArchiveNamedByItsPath) {
  serve("/r/app.tar.gz?v=1", archive_bytes("tar.gz", app));
  // The slash inside the query is the trap: a name cut at the last "/" of the whole source would
  // be "c", which has no format.
  serve("/r/app.tar.gz?v=2&sig=a%2Fb/c", archive_bytes("tar.gz", {{"v2", "file", "two"}}));
  serve("/r/app.zip", archive_bytes("zip", app));  // curl sends no fragment
  struct Case {
    std::string name, target, archive_name, unpacked;
  } cases[] = {
      {"v1", "/r/app.tar.gz?v=1", "app.tar.gz", "bin/app"},
      {"v2", "/r/app.tar.gz?v=2&sig=a%2Fb/c", "app.tar.gz", "v2"},
      {"fragment", "/r/app.zip#top", "app.zip", "bin/app"},
  };
  std::set<fs::path> dirs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One service name for all the cases, so that nothing but the source can keep their
    // directories apart. The first two even share the archive name and differ in the query alone.
    const Service s = service("versioned", server.url(c.target));
    EXPECT_EQ(describe(download(s)), "Completed: " + (download_dir(s) / "extracted").string());
    // The list is sorted and "app" comes before "extracted", so the first entry is the archive.
    EXPECT_EQ(listing(download_dir(s)).front(), c.archive_name);
    EXPECT_TRUE(fs::is_regular_file(download_dir(s) / "extracted" / c.unpacked));
    // Finding the tree also clears the map entry, so the next case begins without a Completed
    // entry of another source.
    EXPECT_EQ(error_text(call(s)), "<path " + (download_dir(s) / "extracted").string() + ">");
    dirs.insert(download_dir(s));
  }
  EXPECT_EQ(dirs.size(), 3u);
  EXPECT_EQ(server.requests(), 3);
}

// A name that no format matches could never be unpacked: the call fails at once, every time,
// without a request and without touching the cache.
TEST_F(DownloadAndExtractTest, AnArchiveNameWithoutAFormatFailsWithoutARequest) {
  // The server could answer all three targets, so the count of zero requests at the end shows that
  // the name alone decided.
  serve("/site.tar.xz", "xz bytes");
  serve("/app.ZIP", archive_bytes("zip", app));
  serve("/app.bin?name=app.zip", archive_bytes("zip", app));
  // The second value is the name the error shows. "app.ZIP" is refused because the ending is
  // compared with its case, and "app.bin?name=app.zip" because the query takes no part in the
  // name.
  const std::pair<std::string, std::string> cases[] = {
      {"site.tar.xz", "site.tar.xz"}, {"app.ZIP", "app.ZIP"}, {"app.bin?name=app.zip", "app.bin"}};
  for (const auto& [target, name] : cases) {
    SCOPED_TRACE(target);
    const Service s = service("odd", server.url("/" + target));
    // Repeated because a refusal must leave no trace: it comes before the map is claimed and
    // before a directory is made, so the third pass gives the same answer as the first, with no
    // wait and no earlier failure to report.
    for (int pass = 0; pass < 3; ++pass) {
      const Result<fs::path> refused = call(s);
      EXPECT_EQ(error_text(refused), "Service 'odd' error: Unsupported archive format: " + name);
      EXPECT_EQ(wait_of(refused), Wait::None);
      EXPECT_FALSE(controller->is_downloading("odd"));
    }
    EXPECT_FALSE(fs::exists(service_dir("odd")));
  }
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(DownloadAndExtractTest, AnArchiveAlreadyPresentIsNotFetched) {
  log::CaptureSink logs;
  // Nothing is served at this path, so a fetch would end in a failure. Completed can come only
  // from the archive put in place below, under the very name that the path gives.
  const Service s = service("cached", server.url("/nowhere/app.zip"));
  fs::create_directories(download_dir(s));
  build_archive(download_dir(s) / "app.zip", "zip", app);
  EXPECT_EQ(describe(download(s)), "Completed: " + (download_dir(s) / "extracted").string());
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(logs.contains(log::Level::Info, kControllerTarget, "Extracting archive for service 'cached'"));
  EXPECT_FALSE(logs.contains_text("Downloaded archive"));
}

TEST_F(DownloadAndExtractTest, LeftoversOfAnInterruptedRunAreRemovedNotUsed) {
  serve("/app.tar.gz", archive_bytes("tar.gz", app));
  const Service s = service("resumed", server.url("/app.tar.gz"));
  testing::write_file(download_dir(s) / ".download-0123456789abcdef.part", "half an archive");
  testing::write_file(download_dir(s) / ".staging-0123456789abcdef.tmp/bin/app", "half a tree");
  EXPECT_EQ(describe(download(s)), "Completed: " + (download_dir(s) / "extracted").string());
  // One request, because neither leftover bears the name app.tar.gz: the half archive is not taken
  // for a finished one. The task clears both before it fetches, and the listing below shows them
  // gone.
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(listing(download_dir(s)), (std::vector<std::string>{"app.tar.gz", "extracted", "extracted/bin",
                                                                "extracted/bin/app", "extracted/index.html"}));
}

TEST_F(DownloadAndExtractTest, FailedFetchesAreRecordedAndRetried) {
  // Far shorter than the 5 s stalls below, so both of these end by the timeout: one while it waits
  // for the head, the other within the body.
  make_controller(cache_dir(), 500ms);
  const std::string body = archive_bytes("tar.gz", app);
  struct Case {
    std::string name;
    TestResponse failing;
    std::string expected_prefix;  // {url} stands for the source
  } cases[] = {
      {"e404", {404, "Not Found"}, "Network error: HTTP 404 Not Found from '{url}'"},
      {"e500",
       {500, "Internal Server Error", {}, "oops"},
       "Network error: HTTP 500 Internal Server Error from '{url}'"},
      {"stall-head", {200, "OK", {}, body, 5s}, "Network error: Failed to download from '{url}': "},
      {"stall-body", {200, "OK", {}, body, 0ms, 5s}, "Network error: Failed to read response from '{url}': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureSink logs;
    const std::string path = "/" + c.name + "/app.tar.gz";
    server.set(path, c.failing);
    const Service s = service(c.name, server.url(path));
    std::string expected = c.expected_prefix;
    // The port is known only once the server runs, so the source is put in here, over the five
    // characters of "{url}".
    expected.replace(expected.find("{url}"), 5, s.source);

    const auto result = download(s);
    ASSERT_TRUE(result && result->kind == Kind::Failed) << describe(result);
    // Only the start is compared, as the two stalled cases leave the rest of the text open.
    EXPECT_TRUE(result->error.starts_with(expected)) << result->error;
    EXPECT_TRUE(logs.contains(log::Level::Warn, kControllerTarget,
                              "Download failed for service '" + c.name + "': " + result->error));
    EXPECT_TRUE(listing(download_dir(s)).empty());  // no archive, no partial file

    // The same path now serves a good archive. The source and its hash stay the same, so the retry
    // works in the directory of the failed attempt.
    serve(path, body);
    // Starts at once: a failure that is not for space or size gets no time to wait for, so the
    // very next call may claim the entry.
    EXPECT_EQ(error_text(call(s)), "Service '" + c.name + "' error: Download started in background");
    EXPECT_TRUE(logs.contains(log::Level::Debug, kControllerTarget,
                              "Service '" + c.name + "' download failed earlier: " + result->error + ", retrying"));
    EXPECT_EQ(wait_for_end(s.name)->kind, Kind::Completed);
    EXPECT_TRUE(call(s)) << "retry of " << c.name;
  }
}

// Archives that must not write outside their tree, through the whole road.
TEST_F(DownloadAndExtractTest, HostileAndBrokenArchivesFailInsideTheCache) {
  const std::string out = outside().string();
  std::string truncated = archive_bytes("tar.gz", {{"big", "file", std::string(300000, 'x') + "tail"}});
  // Half of a gzip stream ends before its data does, so unpacking meets a damaged archive and not
  // a refused one.
  truncated.resize(truncated.size() / 2);
  // Five "../" lead from {cache}/services/{name}/{hash}/extracted through the hash, the name,
  // services and cache up to `dir`. So "../../../../../outside/x" would land exactly in outside(),
  // where the test looks for it.
  struct Case {
    std::string name, archive_name, format;
    std::vector<FixtureEntry> entries;
    std::string outcome;  // "" for Completed, else the start of the Failed text
  } cases[] = {
      {"zip-slip",
       "a.zip",
       "zip",
       {{"ok", "file", "1"}, {"../../../../../outside/x", "file", "x"}},
       "Failed to extract zip: entry name '../../../../../outside/x' leaves the destination"},
      {"zip-absolute",
       "a.zip",
       "zip",
       {{out + "/x", "file", "x"}},
       "Failed to extract zip: entry name '" + out + "/x' is absolute"},
      {"zip-symlink",
       "a.zip",
       "zip",
       {{"lib", "symlink", out}, {"lib/x", "file", "x"}},
       "Failed to extract zip: symbolic link 'lib' points outside the destination"},
      {"tar-symlink",
       "a.tar.gz",
       "tar.gz",
       {{"lib", "symlink", out}, {"lib/x", "file", "x"}},
       "Failed to extract tar.gz: symbolic link 'lib' points outside the destination"},
      {"tar-hardlink",
       "a.tar",
       "tar",
       {{"h", "hardlink", "../../../../../outside/f"}},
       "Failed to extract tar: hard link 'h' points outside the destination"},
      {"truncated", "a.tar.gz", "", {}, "Failed to extract tar.gz: "},
      // Tar drops a leading "/" and skips entries that climb: the rest unpacks.
      {"tar-slip", "a.tar.gz", "tar.gz", {{"ok", "file", "1"}, {"../../../../../outside/x", "file", "x"}}, ""},
      {"tar-absolute", "a.tar", "tar", {{"ok", "file", "1"}, {out + "/x", "file", "x"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureSink logs;
    const std::string path = "/" + c.name + "/" + c.archive_name;
    // An empty format marks the truncated case, whose bytes were cut above; the others are built
    // from their entries.
    serve(path, c.format.empty() ? truncated : archive_bytes(c.format, c.entries));
    const Service s = service(c.name, server.url(path));
    const auto result = download(s);
    const fs::path extracted = download_dir(s) / "extracted";
    EXPECT_TRUE(listing(outside()).empty());
    // The 3 are the directories cache, data and outside themselves, which the two inner listings
    // do not name. With outside() empty, one more path anywhere under `dir` breaks the sum.
    EXPECT_EQ(listing(dir.path()).size(), listing(cache_dir()).size() + listing(dir / "data").size() + 3)
        << "something was written beside the cache";
    if (c.outcome.empty()) {
      EXPECT_EQ(describe(result), "Completed: " + extracted.string());
      EXPECT_EQ(testing::read_file(extracted / "ok"), "1");
      continue;
    }
    ASSERT_TRUE(result && result->kind == Kind::Failed) << describe(result);
    EXPECT_TRUE(result->error.starts_with(c.outcome)) << result->error;
    EXPECT_TRUE(logs.contains(log::Level::Warn, kControllerTarget,
                              "Extraction failed for service '" + c.name + "': " + result->error));
    // A damaged archive is dropped, and the next call fetches it again; one refused for what it
    // holds stays, and the retry unpacks it again without a request.
    const bool damaged = c.format.empty();
    EXPECT_EQ(listing(download_dir(s)),
              damaged ? std::vector<std::string>{} : std::vector<std::string>{c.archive_name});
    const int requests = server.requests();
    // The second attempt must fail with the same text. It starts at once, since none of these
    // failures is for space or size; a damaged archive costs one more request, a refused one none.
    EXPECT_EQ(describe(download(s)), describe(result));
    EXPECT_EQ(server.requests(), requests + (damaged ? 1 : 0));
    // Asks for the link's own status, so that even a symbolic link to nowhere would count as
    // something left in the tree's place.
    EXPECT_FALSE(fs::exists(fs::symlink_status(extracted)));
  }
}

TEST_F(DownloadAndExtractTest, ANewSourceGetsANewDownloadAndTheOldOneStays) {
  serve("/v1/app.tar.gz", archive_bytes("tar.gz", {{"version", "file", "1"}}));
  serve("/v2/app.tar.gz", archive_bytes("tar.gz", {{"version", "file", "2"}}));
  const Service v1 = service("web", server.url("/v1/app.tar.gz"));
  const Service v2 = service("web", server.url("/v2/app.tar.gz"));
  // The rest of the test means nothing if both sources share a directory.
  ASSERT_NE(download_dir(v1), download_dir(v2));

  // The task's Completed entry for v1 is still in the map when the source changes: it is stale.
  EXPECT_EQ(describe(download(v1)), "Completed: " + (download_dir(v1) / "extracted").string());
  // The Completed entry for v1 names another path than the one v2 needs, so the call claims the
  // entry and downloads instead of returning the old tree.
  EXPECT_EQ(describe(download(v2)), "Completed: " + (download_dir(v2) / "extracted").string());
  auto now = call(v2);
  ASSERT_TRUE(now) << error_text(now);
  EXPECT_EQ(testing::read_file(*now / "version"), "2");
  EXPECT_EQ(testing::read_file(download_dir(v1) / "extracted/version"), "1");

  // A stale entry set by hand is not returned either; the current one is.
  controller->set_download_result("web", DownloadResult::completed(download_dir(v1) / "extracted"));
  // With the tree gone the call gets past the look at the disk and reaches the stale entry in the
  // map. The archive is still there, so the new task unpacks it without a fetch.
  fs::remove_all(download_dir(v2) / "extracted");
  EXPECT_EQ(describe(download(v2)), "Completed: " + (download_dir(v2) / "extracted").string());
  EXPECT_EQ(server.requests(), 2);  // the v2 archive was kept
}

// The archive of an earlier definition hangs after its head; the newer definition's download
// starts at once, the earlier one stops and leaves nothing, and only the newer one's end is stored.
TEST_F(DownloadAndExtractTest, ADownloadOfANewerSourceStopsTheOneItReplaces) {
  log::CaptureSink logs;
  // Longer than the 120 s stall below, and both longer than the 30 s waits of this test: within
  // that time nothing but the stop flag can end the first download.
  make_controller(cache_dir(), 300s);
  server.set("/v2/app.tar.gz", TestResponse{200, "OK", {}, archive_bytes("tar.gz", app), 0ms, 120s});
  serve("/v3/app.tar.gz", archive_bytes("tar.gz", {{"version", "file", "3"}}));
  const Service v2 = service("web", server.url("/v2/app.tar.gz"));
  const Service v3 = service("web", server.url("/v3/app.tar.gz"));

  EXPECT_EQ(error_text(call(v2)), "Service 'web' error: Download started in background");
  // The newer source has to come while the transfer is under way. Without this wait the first task
  // might be stopped before it had sent its request, and the stop of a running transfer would go
  // untested.
  ASSERT_TRUE(testing::eventually([&] { return server.requests() == 1; }, 30s));
  EXPECT_EQ(error_text(call(v2)), "Service 'web' error: Download in progress");
  EXPECT_EQ(error_text(call(v3)), "Service 'web' error: Download started in background");
  EXPECT_TRUE(logs.contains(log::Level::Info, kControllerTarget,
                            "Service 'web' changed while its archive downloaded: that download stops"));
  EXPECT_EQ(describe(wait_for_end("web")), "Completed: " + (download_dir(v3) / "extracted").string());

  const std::string stopped = "Download for service 'web' stopped: a newer definition replaced it";
  // The replaced task ends on its own thread, and the map no longer tells of it, so its log line
  // is the sign that it is done. The checks below must come after that.
  ASSERT_TRUE(testing::eventually([&] { return logs.contains(log::Level::Info, kControllerTarget, stopped); }, 30s));
  EXPECT_TRUE(listing(download_dir(v2)).empty());  // neither archive nor partial file
  // Read once more now that the older task has ended: its end must not have overwritten the entry
  // of the newer one.
  EXPECT_EQ(describe(controller->downloads()->get("web")), "Completed: " + (download_dir(v3) / "extracted").string());
  EXPECT_FALSE(logs.contains_text("Download failed"));
}

// A body without a length that never ends stops at the download limit, leaves nothing behind and
// shows its error; its retries wait out the backoff of the service's restart policy (1 s, then
// 2 s, the cap) instead of fetching on every call.
TEST_F(DownloadAndExtractTest, AnEndlessBodyStopsAtTheLimitAndItsRetriesWaitTheBackoff) {
  // 1 << 20 is 1048576, the figure in the error text below; sixteen bodies of 64 KiB fill it
  // exactly, and one byte more is too much.
  make_controller(cache_dir(), 60s, 1 << 20);
  server.set("/endless/app.tar.gz", TestResponse{.body = std::string(64 * 1024, 'x'), .endless = true});
  Service s = service("big", server.url("/endless/app.tar.gz"));
  s.restart.delay = "1s";
  s.restart.max_delay = "2s";
  const std::string error =
      "Network error: Failed to read response from '" + s.source + "': response body exceeds 1048576 bytes";

  using SteadyClock = std::chrono::steady_clock;
  // Both sides of each call are kept, because the moment at which its failure was recorded or its
  // retry began is not known exactly.
  std::vector<std::pair<SteadyClock::time_point, SteadyClock::time_point>> starts;  // before and after the call
  bool waited = false;
  const auto end = SteadyClock::now() + 4500ms;  // room for the starts at 0, after 1 s and after 3 s
  // Calls again and again, as the passes of a controller would. Each answer must be one of two: a
  // download was started, or the last failure still waits for its retry.
  while (SteadyClock::now() < end) {
    const auto before = SteadyClock::now();
    const Result<fs::path> called = call(s);
    const std::string answer = error_text(called);
    if (answer == "Service 'big' error: Download started in background") {
      EXPECT_EQ(wait_of(called), Wait::UnderWay);
      starts.emplace_back(before, SteadyClock::now());
      EXPECT_EQ(describe(wait_for_end("big")), failed(error));
      EXPECT_TRUE(listing(download_dir(s)).empty()) << "a partial archive was left";
    } else {
      EXPECT_EQ(answer, "Service 'big' error: Download failed, waiting to retry: " + error);
      EXPECT_EQ(wait_of(called), Wait::Backoff);
      waited = true;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(waited);
  ASSERT_GE(starts.size(), 2u);
  // Starts are due at 0 s, after 1 s and after 1 + 2 = 3 s. The cap keeps the next wait at 2 s, so
  // a fourth would come at 5 s at the earliest, past the end at 4.5 s. Two are enough on a slow
  // machine.
  EXPECT_LE(starts.size(), 3u);
  EXPECT_EQ(server.requests(), static_cast<int>(starts.size()));
  const Duration backoffs[] = {1s, 2s};
  // Measures from before the earlier call to after the later one. The backoff lies wholly within
  // that span, so the span must be longer than it, however slow the machine is.
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GT(starts[i].second - starts[i - 1].first, backoffs[i - 1]);

  // Another source is fetched at once.
  serve("/small/app.tar.gz", archive_bytes("tar.gz", app));
  // The name stays, but the new source has another path. The Failed entry that waits for its retry
  // belongs to the old path and does not hold this download back.
  s.source = server.url("/small/app.tar.gz");
  EXPECT_EQ(describe(download(s)), "Completed: " + (download_dir(s) / "extracted").string());
}

// Credentials holding "?", "#", "/" or "@", with no scheme, with an IPv6 host: no part of the
// password shows in the failure the service shows nor in any log line.
TEST_F(DownloadAndExtractTest, PasswordsWithUrlDelimitersNeverShow) {
  const std::string at = "@" + server.url("").substr(7);  // "@127.0.0.1:{port}"
  // Both halves of the password begin with "PW". Wherever a delimiter makes a parser split it, one
  // search for "PW" finds what is left of either half.
  const std::string sources[] = {
      "http://user:PWa?PWb" + at + "/app.tar.gz", "http://user:PWa#PWb" + at + "/app.tar.gz",
      "http://user:PWa/PWb" + at + "/app.tar.gz", "http://us@er:PWa@PWb" + at + "/app.tar.gz",
      "user:PWa/PWb" + at + "/app.tar.gz",        "http://user:PWa/PWb@[::1]:9/app.tar.gz",
      "http://user:PWa%PWb" + at + "/app.tar.gz",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    log::CaptureSink logs;
    // download() expects a started task, so these sources are not turned away early: they reach
    // the fetch, whose error text is where a password could show.
    const auto result = download(service("odd", source));
    ASSERT_TRUE(result && result->kind == Kind::Failed) << describe(result);
    EXPECT_EQ(result->error.find("PW"), std::string::npos) << result->error;
    // Looks at all captured events, whatever their level, as the line that announces the download
    // names the source too.
    for (const log::Event& event : logs.events())
      EXPECT_EQ(event.message.find("PW"), std::string::npos) << event.message;
  }
}

// A failure whose figures change from one attempt to the next (404 and 500 in turn, a body cut at
// another byte each time) is one lasting failure: written once, its end once with its count. The
// same kind of failure of another source is written again.
TEST_F(DownloadAndExtractTest, AFlappingFailureIsWrittenOnce) {
  // The head promises 100000 bytes but the body has `n`, so the transfer breaks off at another
  // byte each time and the error's figures change with it.
  auto cut_at = [](std::size_t n) {
    return TestResponse{.headers = {{"Content-Length", "100000"}}, .body = std::string(n, 'x'), .unsized = true};
  };
  const std::vector<TestResponse> statuses = {
      {404, "Not Found"}, {500, "Internal Server Error"}, {404, "Not Found"}, {503, "Service Unavailable"}};
  const std::vector<TestResponse> cuts = {cut_at(10), cut_at(2000), cut_at(333)};
  int round = 0;
  for (const auto& responses : {statuses, cuts}) {
    log::CaptureSink logs;
    const std::string name = "flap" + std::to_string(++round);
    const std::string path = "/" + name + "/app.tar.gz";
    const Service s = service(name, server.url(path));
    for (const TestResponse& response : responses) {
      server.set(path, response);
      // Each round is a new attempt at once, since these failures set no time to wait for.
      // download() returns after the task has ended, so its log lines are complete before the
      // count.
      ASSERT_EQ(download(s)->kind, Kind::Failed);
    }
    auto written = [&] {
      int n = 0;
      for (const log::Event& event : logs.events()) {
        n += event.message.starts_with("Download failed for service '" + name + "'");
      }
      return n;
    };
    // Four changing statuses, or three changing cuts, give one line: failures are compared by
    // their form and not by their full text.
    EXPECT_EQ(written(), 1) << path;
    serve(path, archive_bytes("tar.gz", app));
    EXPECT_EQ(download(s)->kind, Kind::Completed);
    // The count is that of the failed attempts, so "after 4 attempts" for the statuses and "after
    // 3 attempts" for the cuts.
    EXPECT_TRUE(logs.contains_text("Download for service '" + name + "' no longer fails after " +
                                   std::to_string(responses.size()) + " attempts"));
    ASSERT_TRUE(call(s));

    // The form a failure is compared by includes the name of the download directory, which is the
    // source's hash. The same 404 from another path is therefore a new failure, and the count goes
    // from 1 to 2.
    server.set("/other" + path, statuses[0]);
    ASSERT_EQ(download(service(name, server.url("/other" + path)))->kind, Kind::Failed);
    EXPECT_EQ(written(), 2) << "another source's failure";
  }
}

TEST_F(DownloadAndExtractTest, AnInvalidNameIsRefusedBeforeAnyPath) {
  // The explicit length 3 keeps the NUL and the "b" in the name; built from the literal alone, the
  // string would be just "a", a valid name.
  for (const std::string& name :
       std::vector<std::string>{"..", ".", "a/b", "", std::string("a\0b", 3), "../../outside"}) {
    SCOPED_TRACE(name);
    const auto r = call(service(name, server.url("/app.tar.gz")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CorvaneError::Kind::Service);
    EXPECT_EQ(r.error().to_string(), "Service '" + name + "' error: Service name is not a plain directory name");
    // The name is checked while the paths are worked out, before the map is touched, so the
    // refusal leaves no Failed entry under such a name.
    EXPECT_EQ(controller->downloads()->get(name), std::nullopt);
  }
  EXPECT_TRUE(listing(cache_dir()).empty());
  EXPECT_TRUE(listing(outside()).empty());
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(DownloadAndExtractTest, AnUncreatableDownloadDirectoryFailsEveryCall) {
  // A plain file in the place of the cache directory. Making a directory below it fails with "Not
  // a directory" whoever runs the test, which missing permissions would not do for root.
  const fs::path file = dir / "not-a-dir";
  testing::write_file(file, "x");
  make_controller(file, 10s);
  const Service s = service("app", server.url("/app.tar.gz"));
  const fs::path download = file / "services" / "app" / s.calculate_source_hash();
  for (int attempt = 0; attempt < 2; ++attempt) {
    log::CaptureSink logs;
    const auto r = call(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CorvaneError::Kind::FileSystem);
    EXPECT_EQ(r.error().to_string(),
              "File system error at '" + download.string() + "': Failed to create cache directory: Not a directory");
    // The claim had put InProgress into the map and no task will run to replace it. The call
    // itself must record the failure, or later calls would wait for a download that does not
    // exist.
    EXPECT_EQ(describe(controller->downloads()->get("app")), "Failed: Not a directory");
    // The first attempt finds no earlier entry; the second finds the failure of the first, says so
    // and tries again at once.
    EXPECT_EQ(attempt == 1, logs.contains(log::Level::Debug, kControllerTarget,
                                          "Service 'app' download failed earlier: Not a directory, retrying"));
  }
  EXPECT_EQ(server.requests(), 0);
}

}  // namespace
}  // namespace corvane
