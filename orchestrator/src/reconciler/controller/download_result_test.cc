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
  const std::filesystem::path current = "/cache/services/a/1111/extracted";
  struct Case {
    const char* label;
    std::optional<DownloadResult> before;
    std::optional<DownloadResult> returned;
    std::optional<DownloadResult> after;
  } cases[] = {
      {"absent: claimed", std::nullopt, std::nullopt, DownloadResult::in_progress()},
      {"in progress: unchanged", DownloadResult::in_progress(), DownloadResult::in_progress(),
       DownloadResult::in_progress()},
      {"failed: replaced by a claim", DownloadResult::failed("e"), DownloadResult::failed("e"),
       DownloadResult::in_progress()},
      {"completed here: taken", DownloadResult::completed(current), DownloadResult::completed(current),
       std::nullopt},
      {"completed for another source: replaced by a claim",
       DownloadResult::completed("/cache/services/a/2222/extracted"),
       DownloadResult::completed("/cache/services/a/2222/extracted"), DownloadResult::in_progress()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DownloadMap map;
    if (c.before) map.set("a", *c.before);
    map.set("other", DownloadResult::failed("untouched"));
    EXPECT_EQ(map.begin_download("a", current), c.returned);
    EXPECT_EQ(map.get("a"), c.after);
    EXPECT_EQ(map.get("other"), DownloadResult::failed("untouched"));
  }
}

TEST(DownloadMapTest, ExactlyOneOfManyConcurrentCallersClaims) {
  for (int round = 0; round < 50; ++round) {
    DownloadMap map;
    std::atomic<int> claims{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (!map.begin_download("a", "/x/extracted")) ++claims;
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(claims, 1) << "round " << round;
    EXPECT_TRUE(map.is_downloading("a"));
  }
}

}  // namespace
}  // namespace corvane
