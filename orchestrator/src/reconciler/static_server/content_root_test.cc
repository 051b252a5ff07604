// The content root's cache of small files against real files changed, replaced and swapped for
// symbolic links after they were cached.
#include "reconciler/static_server/content_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "testing/temp_dir.h"

namespace corvane::static_server {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using corvane::testing::write_file;

// The waits below last twice this, 100 ms, so that a file written before one is past the settle
// time and can be cached.
constexpr std::chrono::milliseconds kSettle{50};

// Gives each test its own tree with a served site and an outside directory next to it. The files
// in both hold the same text, so content alone cannot show which one was read; tests of paths that
// lead out have to check that the lookup fails.
class ContentRootCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "site/page.txt", "cached page");
    write_file(dir_ / "site/sub/page.txt", "cached page");
    write_file(dir_ / "outside/page.txt", "cached page");
    write_file(dir_ / "outside/sub/page.txt", "cached page");
    auto root = ContentRoot::open(dir_ / "site", {.settle = kSettle});
    // A fatal failure here keeps the test body from running, so root_ is set wherever a test uses
    // it.
    ASSERT_TRUE(root);
    root_ = *root;
    std::this_thread::sleep_for(2 * kSettle);  // the files are old enough to be kept
  }

  // Looks `relative` up twice and expects the second answer to be the bytes the first one kept.
  void expect_cached(const std::string& relative, const std::string& content) {
    auto first = root_->lookup_bytes(relative);
    ASSERT_TRUE(first && first->bytes) << relative;
    auto second = root_->lookup_bytes(relative);
    ASSERT_TRUE(second && second->bytes) << relative;
    // Compares pointers, not text: a second read of the file would make a new string with the same
    // content and fail here.
    EXPECT_EQ(second->bytes, first->bytes) << relative << ": not served from the cache";
    EXPECT_EQ(*second->bytes, content) << relative;
    EXPECT_EQ(second->file, nullptr);
  }

  // What a lookup of `relative` serves: the bytes, or the open file's content.
  std::optional<std::string> served(const std::string& relative) {
    auto entry = root_->lookup_bytes(relative);
    if (!entry) return std::nullopt;
    if (entry->bytes) return *entry->bytes;
    return read_whole(*entry->file);
  }

  TempDir dir_;
  std::shared_ptr<const ContentRoot> root_;
};

// Each case caches page.txt, changes it and looks it up at once; stale bytes from the cache would
// show as the old text. Both the same-size rewrite and the renamed file have 11 bytes like the
// original, so size alone cannot reveal the change.
TEST_F(ContentRootCacheTest, ServesAFileAsItNowIsAfterAChange) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::optional<std::string> now;
  };
  const Case cases[] = {
      {"rewritten in place, same size", [](const fs::path& p) { write_file(p, "CACHED PAGE"); }, "CACHED PAGE"},
      {"rewritten in place, longer", [](const fs::path& p) { write_file(p, "a longer cached page"); },
       "a longer cached page"},
      {"rewritten in place, empty", [](const fs::path& p) { write_file(p, ""); }, ""},
      {"replaced by rename",
       [](const fs::path& p) {
         write_file(p.string() + ".new", "new  page!!");
         fs::rename(p.string() + ".new", p);
       },
       "new  page!!"},
      {"deleted", [](const fs::path& p) { fs::remove(p); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the file whatever the case before did to it, then lets it settle, so that
    // expect_cached can find it kept.
    write_file(dir_ / "site/page.txt", "cached page");
    std::this_thread::sleep_for(2 * kSettle);
    expect_cached("page.txt", "cached page");
    c.change(dir_ / "site/page.txt");
    EXPECT_EQ(served("page.txt"), c.now);
  }
}

// Each case first caches a file and then makes the same path lead outside. The lookups fail
// although the bytes were cached, because the path is resolved beneath the root again before the
// cache is asked.
TEST_F(ContentRootCacheTest, RefusesACachedPathThatNowLeadsOutOfTheDirectory) {
  struct Case {
    const char* name;
    std::string relative;
    std::function<void(const fs::path& site, const fs::path& outside)> swap;
  };
  const Case cases[] = {
      {"file for a link to /etc/passwd", "page.txt",
       [](const fs::path& site, const fs::path&) {
         fs::remove(site / "page.txt");
         fs::create_symlink("/etc/passwd", site / "page.txt");
       }},
      {"file for a relative link out", "page.txt",
       [](const fs::path& site, const fs::path&) {
         fs::remove(site / "page.txt");
         fs::create_symlink("../outside/page.txt", site / "page.txt");
       }},
      {"directory for a link to another", "sub/page.txt",
       [](const fs::path& site, const fs::path& outside) {
         fs::remove_all(site / "sub");
         fs::create_symlink(outside / "sub", site / "sub");
       }},
      // The very file that was cached, unchanged, now lies outside: its stamp still matches.
      {"directory moved out and linked back", "sub/page.txt",
       [](const fs::path& site, const fs::path& outside) {
         // rename cannot replace a directory that still has entries, so the target goes first.
         fs::remove_all(outside / "sub");
         fs::rename(site / "sub", outside / "sub");
         fs::create_symlink(outside / "sub", site / "sub");
       }},
  };
  const fs::path site = dir_ / "site", outside = dir_ / "outside";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(site / "page.txt");  // a link itself, not what it names
    // A sub link left by the case before must go before the writes below, or they would pass
    // through it into outside/sub.
    fs::remove_all(site / "sub");
    write_file(site / "page.txt", "cached page");
    write_file(site / "sub/page.txt", "cached page");
    if (!fs::exists(outside / "sub/page.txt")) write_file(outside / "sub/page.txt", "cached page");
    std::this_thread::sleep_for(2 * kSettle);
    expect_cached(c.relative, "cached page");
    c.swap(site, outside);
    EXPECT_FALSE(root_->lookup_bytes(c.relative));
    // lookup has no cache step, so this shows that the path itself is refused.
    EXPECT_FALSE(root_->lookup(c.relative));
  }
}

TEST_F(ContentRootCacheTest, KeepsOnlySmallSettledFiles) {
  // This root has its own cache, apart from the one in root_, with a file limit of 16 bytes;
  // large.txt has 17.
  auto small = ContentRoot::open(dir_ / "site", {.file_size = 16, .settle = kSettle});
  ASSERT_TRUE(small);
  write_file(dir_ / "site/large.txt", std::string(17, 'x'));
  auto large = (*small)->lookup_bytes("large.txt");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->bytes, nullptr);  // over the file size limit: the open file
  ASSERT_NE(large->file, nullptr);

  write_file(dir_ / "site/fresh.txt", "fresh");
  auto fresh = (*small)->lookup_bytes("fresh.txt");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->bytes, nullptr);  // changed within the settle time: not kept yet
  std::this_thread::sleep_for(2 * kSettle);
  fresh = (*small)->lookup_bytes("fresh.txt");
  ASSERT_TRUE(fresh && fresh->bytes);
  EXPECT_EQ(*fresh->bytes, "fresh");
  // Only fresh.txt was kept, and only by its second lookup.
  EXPECT_EQ((*small)->cache().entry_count(), 1u);
}

}  // namespace
}  // namespace corvane::static_server
