// The manifest refresh: its backoff arithmetic, the recorded-source tests, refresh_manifest's
// roads and errors, and the loop's backoff under a URL that fails, served from 127.0.0.1.
#include "orchestrator/refresh.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orchestrator/orchestrator_fixture.h"
#include "reconciler/controller/test_http_server.h"
#include "util/log.h"

namespace corvane::testing_util {
namespace {

using namespace std::chrono_literals;
using Refresh = OrchestratorFixture;

// Checks how a manifest is fetched again from its recorded source. Tables of inputs cover the
// plain functions; the other tests drive a whole orchestrator, first through single calls of
// refresh_manifest, then through the loop that start() sets going, which is followed by its
// captured log lines. The wait table pins interval times 2^failures with a cap of one hour: 300 s
// gives 600, 1200 and 2400 s, then 4800 s is cut to 3600 s. No failures mean no wait, and the 1 ns
// rows show that the factor itself stops at 4294967295.
TEST(RefreshBackoff, DoublesPerFailureUpToAnHour) {
  struct Case {
    Duration interval;
    std::uint32_t failures;
    Duration wait;
  } cases[] = {
      {300s, 0, 0s},           {300s, 1, 600s},         {300s, 2, 1200s},  {300s, 3, 2400s},
      {300s, 4, 3600s},        {300s, 31, 3600s},       {300s, 32, 3600s}, {300s, 4294967295u, 3600s},
      {1200ms, 1, 2400ms},     {1s, 11, 2048s},         {1s, 12, 3600s},   {Duration::max(), 1, 3600s},
      {1ns, 32, 4294967295ns}, {1ns, 40, 4294967295ns},
  };
  // The cap must hold even where the plain product would not fit: Duration::max() with one failure
  // still has to give an hour.
  for (const Case& c : cases) {
    EXPECT_EQ(refresh_backoff(c.interval, c.failures), c.wait) << c.interval.count() << " x " << c.failures;
  }
}

// The ".." test is a plain substring match, so even the harmless name "a..b" is refused, and it
// comes before the absolute-path test: "../etc/passwd" breaks both rules and reports the
// traversal.
TEST(RecordedSource, PassesTheFileRoadsTests) {
  struct Case {
    std::string source;
    std::string error;  // empty: allowed
  } cases[] = {
      {"/srv/manifest.yaml", ""},
      {"/srv/a..b/manifest.yaml", "Configuration error: Path traversal is not allowed"},
      {"../etc/passwd", "Configuration error: Path traversal is not allowed"},
      {"manifest.yaml", "Configuration error: Only absolute paths are allowed"},
      {"HTTP://example/m.json", "Configuration error: Only absolute paths are allowed"},
      {"", "Configuration error: Only absolute paths are allowed"},
  };
  for (const Case& c : cases) {
    Status r = check_recorded_source(c.source);
    EXPECT_EQ(r ? "" : r.error().to_string(), c.error) << c.source;
  }
  EXPECT_TRUE(is_url_source("http://a"));
  EXPECT_TRUE(is_url_source("https://a"));
  EXPECT_FALSE(is_url_source("HTTPS://a"));
  EXPECT_FALSE(is_url_source("http:/a"));
}

TEST_F(Refresh, RefreshFailsWithoutAHistoryOrASourceAndStillRecordsTheAttempt) {
  Orchestrator& o = orchestrator();
  auto empty = run(o.refresh_manifest());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "Configuration error: No manifest currently loaded");
  // The time of the attempt is set even though the refresh found nothing to load.
  EXPECT_TRUE(o.last_manifest_refresh().get());

  // This manifest is handed over directly and has no source, so the refresh gets past the empty
  // history and fails at the next step.
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", binary_service("api")))));
  auto no_source = run(o.refresh_manifest());
  ASSERT_FALSE(no_source);
  EXPECT_EQ(no_source.error().to_string(), "Configuration error: Cannot refresh manifest: no source URL available");
  EXPECT_EQ(o.refresh_failure_count().get(), 0u);  // only the loop counts
}

TEST_F(Refresh, RefreshReadsTheRecordedFileAgain) {
  Orchestrator& o = orchestrator();
  const auto file = tmp_ / "manifest.json";
  std::ofstream(file) << manifest_text("1", binary_service("api"));
  ASSERT_TRUE(run(o.set_manifest_from_file(file.string())));
  // Opening the stream again truncates the file, so the second text replaces the first under the
  // same path.
  std::ofstream(file) << manifest_text("2", binary_service("api") + "," + binary_service("web"));
  auto refreshed = run(o.refresh_manifest());
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(refreshed->version, "2");
  EXPECT_EQ(o.reconciler().manifest()->services.size(), 2u);
  // The new history entry must carry the source on, or the refresh after this one would have
  // nowhere to read from.
  EXPECT_EQ(o.store()->get_latest_manifest().value()->source, file.string());
}

TEST_F(Refresh, ARecordedSourceOutsideTheFileRoadIsNeverRead) {
  Orchestrator& o = orchestrator();
  const auto secret = tmp_ / "secret.txt";
  std::ofstream(secret) << "not for you";
  // One source is relative; the other is absolute but holds a "..", so each breaks a different
  // rule although both name the secret file.
  for (std::string source : {std::string("secret.txt"), (tmp_ / "x" / ".." / "secret.txt").string()}) {
    Manifest m = manifest_of("1", binary_service("api"));
    // Setting the source by hand gets a path into the history that set_manifest_from_file never
    // saw, so the refresh itself has to check it.
    m.source = source;
    ASSERT_TRUE(run(o.set_manifest(m)));
    auto refreshed = run(o.refresh_manifest());
    ASSERT_FALSE(refreshed) << source;
    EXPECT_EQ(refreshed.error().kind(), CorvaneError::Kind::Config) << refreshed.error().to_string();
    // A refused refresh leaves the manifest in force as it was.
    EXPECT_EQ(o.reconciler().manifest()->version, "1");
  }
}

TEST_F(Refresh, TheLoopBacksOffUnderAFailingUrlAndRecovers) {
  testing::TestHttpServer server;
  server.set("/m.json", {.body = manifest_text("1", binary_service("api"))});
  OrchestratorConfig c = config();
  c.manifest_refresh_interval = "1s";
  Orchestrator o = build(c).value();
  ASSERT_TRUE(run(o.set_manifest_from_url(server.url("/m.json"))));
  // The URL starts to fail before the loop does, so the very first tick counts as failure 1.
  server.set("/m.json", {.status = 500, .reason = "Internal Server Error", .body = "boom"});
  // Taken after the initial load, so that the difference below counts the loop's requests alone.
  const int requests_before = server.requests();

  log::CaptureSink logs;
  ASSERT_TRUE(run(o.start()));
  EXPECT_TRUE(logs.contains(log::Level::Info, kLifecycleTarget, "Manifest auto-refresh enabled (interval: 1s)"));
  // 1 s: fails. 2 s: waits 2 s, fails. The ticks of 3 s and 4 s are overdue: the next waits 4 s.
  ASSERT_TRUE(eventually([&] {
    return logs.contains(log::Level::Info, kLifecycleTarget,
                         "Manifest refresh backoff active: waiting 4 seconds (failure count: 2)");
  }));
  // The answer is repaired while the loop sits in its 4 s wait (1 s times 2^2), so the third
  // attempt is the one that succeeds.
  server.set("/m.json", {.body = manifest_text("2", binary_service("api"))});
  ASSERT_TRUE(eventually([&] {
    return logs.contains(log::Level::Info, kLifecycleTarget, "Manifest refresh recovered after 2 failures");
  }));

  std::vector<std::string> lines;
  for (const log::Event& e : logs.events()) {
    if (e.target != kLifecycleTarget) continue;
    if (e.message.starts_with("Manifest refresh backoff") || e.message.starts_with("Manifest refresh failed") ||
        e.message.starts_with("Manifest refresh recovered")) {
      const bool failed = e.message.starts_with("Manifest refresh failed");
      // The error text after "(attempt N)" is cut off: the search finds "):" and the +1 keeps the
      // bracket. Without that marker, npos + 1 wraps to 0 and the line becomes empty, which fails
      // the comparison.
      lines.push_back(failed ? e.message.substr(0, e.message.find("):") + 1) : e.message);
    }
  }
  const std::vector<std::string> expected = {
      "Manifest refresh failed (attempt 1)",
      "Manifest refresh backoff active: waiting 2 seconds (failure count: 1)",
      "Manifest refresh failed (attempt 2)",
      "Manifest refresh backoff active: waiting 4 seconds (failure count: 2)",
      "Manifest refresh recovered after 2 failures",
  };
  // Has to stop the test when lines are missing, because the next line forms an iterator at
  // begin() + expected.size().
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  EXPECT_TRUE(logs.contains_text("HTTP 500"));
  // Two failed attempts and the one that recovered.
  EXPECT_GE(server.requests() - requests_before, 3);
  EXPECT_EQ(o.reconciler().manifest()->version, "2");
  // Polled, since the recovery line in the log does not prove that the counter has already been
  // cleared.
  EXPECT_TRUE(eventually([&] { return o.refresh_failure_count().get() == 0; }));

  ASSERT_TRUE(run(o.stop()));
  EXPECT_TRUE(logs.contains(log::Level::Info, kLifecycleTarget, "Manifest refresh loop exited cleanly"));
  EXPECT_TRUE(logs.contains(log::Level::Info, kLifecycleTarget, "Manifest refresh loop stopped gracefully"));
}

TEST_F(Refresh, CancellingDuringTheBackoffEndsTheLoop) {
  OrchestratorConfig c = config();
  c.manifest_refresh_interval = "1s";
  Orchestrator o = build(c).value();
  // Raising the counter by hand reaches a long wait at once: 1 s times 2^3 is 8 s, ample time to
  // stop the loop inside it.
  o.refresh_failure_count().increment();
  o.refresh_failure_count().increment();
  o.refresh_failure_count().increment();  // an empty history: the first tick waits 8 s
  log::CaptureSink logs;
  ASSERT_TRUE(run(o.start()));
  ASSERT_TRUE(eventually([&] { return logs.contains_text("waiting 8 seconds (failure count: 3)"); }));
  ASSERT_TRUE(run(o.stop()));
  EXPECT_TRUE(logs.contains(log::Level::Info, kLifecycleTarget, "Manifest refresh loop shutdown during backoff"));
  EXPECT_TRUE(logs.contains(log::Level::Info, kLifecycleTarget, "Manifest refresh loop exited cleanly"));
  // With an empty history an attempt would have failed and been logged, so the absence of that
  // line shows that the stop ended the wait without trying a refresh.
  EXPECT_FALSE(logs.contains_text("Manifest refresh failed"));
}

}  // namespace
}  // namespace corvane::testing_util
