// The content directory of one static server. Every file it hands out lies inside the directory:
// a path is resolved beneath it, symbolic links included, and a path that climbs out (by "..", an
// absolute link or a link that leads outside) names nothing. The bytes of small files are kept in
// a cache of the root's own (small_file_cache.h), consulted only for a file just opened inside the
// directory and only under that file's stamp.
//
// Thread rules: every call may come from any thread.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reconciler/static_server/http_message.h"
#include "reconciler/static_server/small_file_cache.h"
#include "util/error.h"

namespace corvane::static_server {

class ContentRoot {
 public:
  // Opens the directory. Fails with FileSystem "Static serve directory does not exist" when it
  // cannot be inspected. `cache` bounds the cache of small files' bytes.
  static Result<std::shared_ptr<const ContentRoot>> open(const std::filesystem::path& directory,
                                                         SmallFileCacheLimits cache = {});
  ~ContentRoot();
  ContentRoot(const ContentRoot&) = delete;
  ContentRoot& operator=(const ContentRoot&) = delete;

  struct Entry {
    std::shared_ptr<OpenFile> file;  // null when `bytes` holds the file
    struct stat info;
    std::shared_ptr<const std::string> bytes;  // the whole file, from lookup_bytes
    bool is_directory() const { return S_ISDIR(info.st_mode); }
    bool is_regular() const { return S_ISREG(info.st_mode); }
  };

  // Opens a path relative to the directory ("" and "." name the directory itself). nullopt when it
  // does not exist, leaves the directory, or is neither a regular file nor a directory.
  std::optional<Entry> lookup(std::string_view relative) const;

  // As lookup, but a regular file that the cache admits (small, unchanged for a while) comes as its
  // whole bytes: from the cache while the opened file shows the stamp they were read under, else
  // read now and kept. Any other file, and one that is shorter than its stat said, comes as lookup
  // gives it.
  std::optional<Entry> lookup_bytes(std::string_view relative) const;

  const SmallFileCache& cache() const { return cache_; }

  const std::filesystem::path& path() const { return path_; }

 private:
  ContentRoot(std::filesystem::path path, std::string resolved, int fd, SmallFileCacheLimits cache)
      : path_(std::move(path)), resolved_(std::move(resolved)), fd_(fd), cache_(cache) {}
  int open_beneath(const std::string& relative) const;
  // The descriptor of `relative` and its stat in `info`, or -1 (see lookup).
  int open_entry(std::string_view relative, struct stat& info) const;

  std::filesystem::path path_;
  std::string resolved_;  // realpath of the directory, for the check when openat2 is missing
  int fd_;
  mutable SmallFileCache cache_;
};

// Reads a whole open file from its start; nullopt on a read error.
std::optional<std::string> read_whole(const OpenFile& file);
std::optional<std::string> read_whole(int fd);

}  // namespace corvane::static_server
