// Static instances and the clean-up of dead ones: what is removed, and what never is; discovery
// alone removes and signals nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>

#include "reconciler/discovery/discovery_fixture.h"
#include "util/log.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class StaticDiscoveryTest : public testing::DiscoveryFixture {
 protected:
  // This process's file server for "site", entered in the map as the controller does.
  void serve_site(const InstanceMarker& marker) {
    StaticServerRequest request;
    request.service_name = "site";
    request.content_dir = marker.static_info->extracted_path;
    request.port = marker.static_info->port;
    request.address = "127.0.0.1";
    auto handle = spawn_static_server(runtime_.executor(), std::move(request));
    ASSERT_TRUE(handle) << handle.error().to_string();
    servers_->insert("site", std::move(*handle));
  }
};

TEST_F(StaticDiscoveryTest, AliveOnlyWhileThisProcessServesIt) {
  InstanceMarker marker = static_marker("site", testing::free_port());
  save(marker);
  serve_site(marker);
  auto found = discover();
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->contains("site"));
  EXPECT_EQ(found->at("site").status.port, marker.static_info->port);
  EXPECT_TRUE(fs::exists(marker.static_info->extracted_path / "index.html"));
}

TEST_F(StaticDiscoveryTest, AfterARestartTheMarkerIsGoneEvenWhenAStrangerHoldsThePort) {
  // The orchestrator that served it has gone; some other program now listens on its port.
  testing::LoopbackListener stranger;
  InstanceMarker marker = static_marker("site", stranger.port());
  save(marker);
  log::CaptureSink sink;
  auto found = discover();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  EXPECT_FALSE(has_marker_file("site"));
  EXPECT_FALSE(fs::exists(marker.static_info->extracted_path));  // unpacked anew at the next start
  EXPECT_TRUE(fs::exists(cache_dir() / "services" / "site"));
  EXPECT_TRUE(sink.contains(log::Level::Debug, kDiscoveryTarget,
                            "Removing extracted static content at: " + marker.static_info->extracted_path.native()));
}

TEST_F(StaticDiscoveryTest, ContentOutsideTheServicesCacheIsNeverRemoved) {
  const fs::path outside = tmp_ / "precious";
  write_file(outside / "keep.txt", "mine");
  fs::create_directories(cache_dir() / "services" / "site");
  fs::create_directory_symlink(outside, cache_dir() / "services" / "site" / "link");
  const fs::path tampered[] = {outside, cache_dir() / "services" / "site" / "link",
                               cache_dir() / "services" / "site" / ".." / ".." / ".." / "precious",
                               cache_dir() / "services" / "site", cache_dir() / "services" / "other"};
  fs::create_directories(cache_dir() / "services" / "other");
  for (const fs::path& path : tampered) {
    SCOPED_TRACE(path);
    InstanceMarker marker = static_marker("site", testing::free_port());
    marker.static_info->extracted_path = path;
    save(marker);
    serve_site(marker);  // even while served, a marker that points elsewhere is not ours
    log::CaptureSink sink;

    auto found = discover();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_FALSE(has_marker_file("site"));
    EXPECT_TRUE(sink.contains_text("lies outside the cache directory of service 'site'"));
    servers_->take("site");
  }
  EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
  EXPECT_TRUE(fs::exists(cache_dir() / "services" / "other"));
  EXPECT_TRUE(fs::exists(cache_dir() / "services" / "site" / "link"));
}

TEST_F(StaticDiscoveryTest, CleanupLeavesAMarkerWrittenSinceTheVerification) {
  InstanceMarker verified = static_marker("site", testing::free_port());
  InstanceMarker restarted = verified;
  restarted.created_at += std::chrono::seconds(1);
  save(restarted);
  log::CaptureSink sink;
  auto kept = run(cleanup_->cleanup_dead(verified, kLeftoverGroupGrace));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_TRUE(has_marker_file("site"));
  EXPECT_TRUE(fs::exists(verified.static_info->extracted_path / "index.html"));
  EXPECT_FALSE(sink.contains_text("Cleaned up dead instance marker"));

  // The marker of the verified instance goes, and is given as it reads now (a save since the
  // verification changed its restart record); a missing one is no error.
  InstanceMarker saved_since = verified;
  saved_since.restart.count = 4;
  save(saved_since);
  auto removed = run(cleanup_->cleanup_dead(verified, kLeftoverGroupGrace));
  ASSERT_TRUE(removed);
  ASSERT_TRUE(*removed);
  EXPECT_EQ((*removed)->restart.count, 4u);
  EXPECT_FALSE(has_marker_file("site"));
  auto missing = run(cleanup_->cleanup_dead(verified, kLeftoverGroupGrace));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_TRUE(sink.contains(log::Level::Info, kDiscoveryTarget, "Cleaned up dead instance marker for service: site"));
}

TEST_F(StaticDiscoveryTest, CleanupWaitsForTheServicesLock) {
  InstanceMarker marker = static_marker("site", testing::free_port());
  save(marker);
  auto held = run(locks_->lock("site"));
  std::promise<Result<std::optional<InstanceMarker>>> done;
  auto finished = done.get_future();
  boost::asio::co_spawn(
      runtime_.executor(),
      [&]() -> boost::asio::awaitable<void> {
        done.set_value(co_await cleanup_->cleanup_dead(marker, kLeftoverGroupGrace));
      },
      boost::asio::detached);
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(has_marker_file("site"));
  held.unlock();
  ASSERT_TRUE(finished.get());
  EXPECT_FALSE(has_marker_file("site"));
}

TEST_F(StaticDiscoveryTest, AMarkerThatCannotBeReadStaysAndFailsTheCleanup) {
  InstanceMarker marker = binary_marker("api", 2);
  save(marker);
  // A directory in place of the marker file cannot be read as one: the clean-up leaves it as it is
  // (it is no marker that is absent or corrupt) and fails.
  fs::remove(store_->marker_path("api"));
  write_file(store_->marker_path("api") / "inside", "x");
  auto cleaned = run(cleanup_->cleanup_dead(marker, kLeftoverGroupGrace));
  ASSERT_FALSE(cleaned);
  EXPECT_THAT(cleaned.error().to_string(), ::testing::HasSubstr("Failed to read marker file: Is a directory"));
  EXPECT_TRUE(fs::exists(store_->marker_path("api") / "inside"));
}

using DeadCleanupTest = testing::DiscoveryFixture;

// A leader that ended while a member of its group runs on, and a static instance nobody serves:
// discovery gives both as dead and leaves everything as it was; the clean-up then stops the
// leftover group, removes the static content and both markers, and gives the binary end.
TEST_F(DeadCleanupTest, DiscoveryOnlyGivesVerdictsAndTheCleanupActsOnThem) {
  const pid_t leader = spawn_service_process("api", "sleep 60 & echo ready; sleep 1");
  ASSERT_EQ(first_line(), "ready");
  save(binary_marker("api", leader));
  int status = 0;
  ASSERT_EQ(::waitpid(leader, &status, 0), leader);  // the leader has ended; its group lives on
  const InstanceMarker site = static_marker("site", testing::free_port());
  save(site);

  Result<Discovered> found = run(discovery_->discover());
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_TRUE(found->running.empty());
  ASSERT_EQ(found->dead.size(), 2u);
  for (const DeadInstance& dead : found->dead) EXPECT_EQ(dead.ended, dead.marker.service_name == "api");
  EXPECT_TRUE(found->ended.empty());
  EXPECT_TRUE(has_marker_file("api"));
  EXPECT_TRUE(has_marker_file("site"));
  EXPECT_TRUE(fs::exists(site.static_info->extracted_path / "index.html"));
  EXPECT_TRUE(real_signals().empty());
  EXPECT_EQ(::kill(-leader, 0), 0);

  log::CaptureSink sink;
  std::vector<InstanceMarker> ended = run(cleanup_->clean_up(found->dead, {}));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].service_name, "api");
  EXPECT_FALSE(has_marker_file("api"));
  EXPECT_FALSE(has_marker_file("site"));
  EXPECT_FALSE(fs::exists(site.static_info->extracted_path));
  EXPECT_THAT(real_signals(), ::testing::Contains(std::pair<pid_t, int>{-leader, SIGTERM}));
  for (const char* name : {"api", "site"}) {
    EXPECT_TRUE(
        sink.contains(log::Level::Warn, kDiscoveryTarget, fmt::format("Service '{}' is no longer running", name)));
  }
}

}  // namespace
}  // namespace corvane
