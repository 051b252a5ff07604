// The bytes of small files a static server has read, kept so that the next request for one needs
// no read. An entry is keyed by the file's path within the content directory and stands for the
// file only while the file shows the stamp it was read under: the caller opens the path (inside the
// content directory, as for any request), stats what it opened and asks for the bytes of that
// stamp. So the cache decides nothing about which file a path names, only whether bytes read
// earlier are still that file's bytes.
//
// Bounded in entries and in bytes (least recently used entries go first) and in the size of one
// file. A file is kept only once it has stood unchanged for the settle time, so that any later
// change (which sets the change time to the clock's time then) is sure to give another stamp even
// on file systems whose time stamps are coarse.
//
// Thread rules: every call may come from any thread; one mutex guards the entries.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::static_server {

// What a stat tells of a file that changes with its content or its identity.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};

  static FileStamp of(const struct stat& info);
  bool operator==(const FileStamp& other) const;
};

struct SmallFileCacheLimits {
  std::size_t entries = 1024;
  std::uint64_t bytes = std::uint64_t{4} << 20;
  std::uint64_t file_size = std::uint64_t{32} << 10;  // larger files are never kept
  std::chrono::milliseconds settle{1000};
};

class SmallFileCache {
 public:
  explicit SmallFileCache(SmallFileCacheLimits limits = {}) : limits_(limits) {}
  SmallFileCache(const SmallFileCache&) = delete;
  SmallFileCache& operator=(const SmallFileCache&) = delete;

  // The bytes kept for `relative` under `stamp`, or nullptr. An entry kept under another stamp is
  // dropped.
  std::shared_ptr<const std::string> find(std::string_view relative, const FileStamp& stamp);

  // True when a regular file of this stat may be kept: within the file size limit and unchanged
  // (by its change time) for the settle time before now.
  bool admits(const struct stat& info) const;

  // Keeps `bytes` as the file at `relative` under `stamp`, then drops the least recently used
  // entries until both bounds hold. An entry of that path goes in any case; bytes over the file
  // size limit are not kept.
  void insert(std::string_view relative, const FileStamp& stamp, std::shared_ptr<const std::string> bytes);

  std::size_t entry_count() const;
  std::uint64_t byte_count() const;

 private:
  struct Entry {
    std::string relative;
    FileStamp stamp;
    std::shared_ptr<const std::string> bytes;
  };
  using Order = std::list<Entry>;  // most recently used first
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void erase(Order::iterator it);  // under mutex_

  const SmallFileCacheLimits limits_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string, Order::iterator, Hash, std::equal_to<>> index_;
  std::uint64_t bytes_ = 0;
};

}  // namespace corvane::static_server
