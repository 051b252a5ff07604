/*
 * Checks the download map from three sides: single operations on a name, the outcome of
 * begin_download for each state the entry can be in, and replacement and racing callers. Expected
 * entries are compared whole, which includes the identity of their stop flags, so a test can tell
 * an entry left alone from one rewritten with equal text. Each case or round builds a map of its
 * own, so no state passes between them.
 */
#include "reconciler/controller/download_result.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using Kind = DownloadResult::Kind;

TEST(DownloadMapTest, SetGetClearAndIsDownloading) {
  DownloadMap map;
  EXPECT_FALSE(map.is_downloading("a"));
  EXPECT_EQ(map.get("a"), std::nullopt);
  map.clear("a");  // an absent name is no error
  map.set("a", DownloadResult::in_progress());
  EXPECT_TRUE(map.is_downloading("a"));
  EXPECT_FALSE(map.is_downloading("b"));
  map.set("a", DownloadResult::failed("boom"));
  EXPECT_FALSE(map.is_downloading("a"));
  map.set("a", DownloadResult::completed("/c/extracted"));  // the second value replaces the first
  EXPECT_FALSE(map.is_downloading("a"));
  EXPECT_EQ(map.get("a"), DownloadResult::completed("/c/extracted"));
  map.clear("a");
  EXPECT_EQ(map.get("a"), std::nullopt);
}

TEST(DownloadMapTest, BeginDownloadByEntry) {
  using namespace std::chrono_literals;
  const std::filesystem::path current = "/cache/services/a/1111/extracted";
  const std::filesystem::path earlier = "/cache/services/a/2222/extracted";
  // One fixed time serves for both the entries and the call, which makes the boundary case exact:
  // a retry_at equal to `now` counts as due, while one second later still waits.
  const DownloadResult::Time now = std::chrono::steady_clock::now();
  const DownloadResult task = DownloadResult::in_progress(current);
  // Same path as `task` but a stop flag of its own, so the unchanged case would fail if
  // begin_download overwrote the entry with `task`.
  const DownloadResult running_here = DownloadResult::in_progress(current);
  auto failed_for = [](std::filesystem::path path, std::optional<DownloadResult::Time> retry_at) {
    DownloadResult failed = DownloadResult::failed("e");
    failed.path = std::move(path);
    failed.retry_at = retry_at;
    return failed;
  };
  // One row of the table: the entry put in first, whether the claim must succeed, and the entry
  // expected afterwards. An empty `after` equals what get() returns for an absent name, so both
  // kinds of row share one comparison.
  struct Case {
    const char* label;
    std::optional<DownloadResult> before;
    bool claimed;
    std::optional<DownloadResult> after;  // nullopt: absent
  } cases[] = {
      {"absent: claimed", std::nullopt, true, task},
      {"in progress here: unchanged", running_here, false, running_here},
      {"in progress for an earlier source: replaced", DownloadResult::in_progress(earlier), true, task},
      {"failed: claimed", DownloadResult::failed("e"), true, task},
      {"failed here, retry due: claimed", failed_for(current, now), true, task},
      {"failed here, retry waits: unchanged", failed_for(current, now + 1s), false, failed_for(current, now + 1s)},
      {"failed for an earlier source, retry waits: claimed", failed_for(earlier, now + 1s), true, task},
      {"completed here: taken", DownloadResult::completed(current), false, std::nullopt},
      {"completed for another source: claimed", DownloadResult::completed(earlier), true, task},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DownloadMap map;
    if (c.before) map.set("a", *c.before);
    // A second name that must come through each case untouched.
    map.set("other", DownloadResult::failed("untouched"));
    const DownloadClaim claim = map.begin_download("a", task, now);
    EXPECT_EQ(claim.claimed, c.claimed);
    EXPECT_EQ(claim.previous, c.before);
    EXPECT_EQ(map.get("a"), c.after);
    EXPECT_EQ(map.get("other"), DownloadResult::failed("untouched"));
  }
}

// A download replaced by one for another source is told to stop, and what it ends with is not
// stored: the newer task's entry stays until that task finishes.
TEST(DownloadMapTest, AReplacedDownloadStopsAndStoresNothing) {
  DownloadMap map;
  const auto now = std::chrono::steady_clock::now();
  const DownloadResult v2 = DownloadResult::in_progress("/c/a/2222/extracted");
  const DownloadResult v3 = DownloadResult::in_progress("/c/a/3333/extracted");
  ASSERT_TRUE(map.begin_download("a", v2, now).claimed);
  EXPECT_FALSE(v2.stop->load());
  ASSERT_TRUE(map.begin_download("a", v3, now).claimed);
  // The claim for v3 raised the flag through the map's copy of v2; the local v2 sees it because
  // both hold the same pointer.
  EXPECT_TRUE(v2.stop->load());
  EXPECT_FALSE(v3.stop->load());
  EXPECT_FALSE(map.finish("a", v2, DownloadResult::failed("stopped")));
  // Holds only if the refused finish left the newer entry in place, flag pointer included.
  EXPECT_EQ(map.get("a"), v3);
  EXPECT_TRUE(map.finish("a", v3, DownloadResult::completed("/c/a/3333/extracted")));
  EXPECT_EQ(map.get("a"), DownloadResult::completed("/c/a/3333/extracted"));
}

// Eight threads spin on `go` so that their calls overlap as much as possible, and fifty rounds
// give a race more chances to show. Whichever thread gets the lock first inserts its entry; the
// other seven then find a download in progress for the same path and are turned away.
TEST(DownloadMapTest, ExactlyOneOfManyConcurrentCallersClaims) {
  for (int round = 0; round < 50; ++round) {
    DownloadMap map;
    std::atomic<int> claims{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        const DownloadResult task = DownloadResult::in_progress("/x/extracted");
        if (map.begin_download("a", task, std::chrono::steady_clock::now()).claimed) ++claims;
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    // Read after the joins, so all eight calls have been counted.
    ASSERT_EQ(claims, 1) << "round " << round;
    EXPECT_TRUE(map.is_downloading("a"));
  }
}

}  // namespace
}  // namespace corvane
