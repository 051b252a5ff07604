// The cache's bounds and stamps, against a plain model of least-recently-used order.
#include "reconciler/static_server/small_file_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

namespace corvane::static_server {
namespace {

// Device and times stay zero, so stamps made here differ by inode and size alone.
FileStamp stamp(ino_t inode, off_t size) {
  FileStamp s;
  s.inode = inode;
  s.size = size;
  return s;
}

std::shared_ptr<const std::string> bytes(std::size_t n) { return std::make_shared<const std::string>(n, 'x'); }

TEST(SmallFileCacheTest, HoldsItsBoundsAndDropsTheLeastRecentlyUsed) {
  // Random inserts and finds over 40 paths, checked step by step against a list in use order.
  const SmallFileCacheLimits limits{.entries = 8, .bytes = 1000, .file_size = 300};
  // Both bounds come into play: four files of 300 bytes pass 1000 bytes, while nine files of 10
  // bytes pass 8 entries.
  SmallFileCache cache(limits);
  struct Kept {
    std::string path;
    std::size_t size;
  };
  std::deque<Kept> model;  // most recently used first
  std::uint64_t model_bytes = 0;
  // A fixed seed repeats the same sequence, so the step number in a failure message can be reached
  // again.
  std::mt19937 random(7);
  for (int step = 0; step < 5000; ++step) {
    const std::string path = std::string("p").append(std::to_string(random() % 40));
    auto it = std::find_if(model.begin(), model.end(), [&](const Kept& k) { return k.path == path; });
    if (random() % 2 == 0) {
      // Sizes run from 0 to 399, which covers empty files and files over the 300 byte limit.
      const std::size_t size = random() % 400;
      cache.insert(path, stamp(1, static_cast<off_t>(size)), bytes(size));
      // The old copy leaves the model even when the new size is too large to keep, as insert does.
      if (it != model.end()) {
        model_bytes -= it->size;
        model.erase(it);
      }
      if (size <= limits.file_size) {
        model.push_front({path, size});
        model_bytes += size;
        while (model.size() > limits.entries || model_bytes > limits.bytes) {
          model_bytes -= model.back().size;
          model.pop_back();
        }
      }
    } else {
      // The model's size rebuilds the stamp given at insert, so a miss can't come from a differing
      // stamp. For a path not in the model any stamp will do.
      const off_t size = it == model.end() ? 0 : static_cast<off_t>(it->size);
      auto found = cache.find(path, stamp(1, size));
      ASSERT_EQ(found != nullptr, it != model.end()) << "step " << step << " " << path;
      if (found) {
        EXPECT_EQ(found->size(), it->size);
        // Copied first, because erasing from the deque invalidates the iterator.
        Kept kept = *it;
        model.erase(it);
        model.push_front(kept);
      }
    }
    ASSERT_EQ(cache.entry_count(), model.size()) << "step " << step;
    ASSERT_EQ(cache.byte_count(), model_bytes) << "step " << step;
    ASSERT_LE(cache.entry_count(), limits.entries);
    ASSERT_LE(cache.byte_count(), limits.bytes);
  }
}

// Each case changes one field of the stamp, so a comparison that left that field out would fail
// under the field's name.
TEST(SmallFileCacheTest, AnEntryStandsOnlyForItsStamp) {
  SmallFileCache cache;
  const FileStamp kept = [] {
    FileStamp s = stamp(10, 3);
    s.device = 2;
    s.mtime = {100, 5};
    s.ctime = {100, 7};
    return s;
  }();
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*differ)(FileStamp&);
  };
  const Case cases[] = {
      {"device", [](FileStamp& s) { s.device = 3; }},
      {"inode", [](FileStamp& s) { s.inode = 11; }},
      {"size", [](FileStamp& s) { s.size = 4; }},
      {"mtime seconds", [](FileStamp& s) { s.mtime.tv_sec = 101; }},
      {"mtime nanoseconds", [](FileStamp& s) { s.mtime.tv_nsec = 6; }},
      {"ctime seconds", [](FileStamp& s) { s.ctime.tv_sec = 99; }},
      {"ctime nanoseconds", [](FileStamp& s) { s.ctime.tv_nsec = 8; }},
  };
  for (const auto& c : cases) {
    // Inserted anew for each case, since the case before has dropped the entry.
    cache.insert("a.txt", kept, bytes(3));
    ASSERT_NE(cache.find("a.txt", kept), nullptr) << c.name;
    FileStamp other = kept;
    c.differ(other);
    EXPECT_EQ(cache.find("a.txt", other), nullptr) << c.name;
    // Asking again with the right stamp tells a dropped entry from one that was merely withheld.
    EXPECT_EQ(cache.find("a.txt", kept), nullptr) << c.name << ": a stale entry is dropped";
    EXPECT_EQ(cache.entry_count(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace corvane::static_server
