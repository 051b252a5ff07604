// The content directory of one static server. Every file it hands out lies inside the directory:
// a path is resolved beneath it, symbolic links included, and a path that climbs out (by "..", an
// absolute link or a link that leads outside) names nothing.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reconciler/static_server/http_message.h"
#include "util/error.h"

namespace corvane::static_server {

class ContentRoot {
 public:
  // Opens the directory. Fails with FileSystem "Static serve directory does not exist" when it
  // cannot be inspected.
  static Result<std::shared_ptr<const ContentRoot>> open(const std::filesystem::path& directory);
  ~ContentRoot();
  ContentRoot(const ContentRoot&) = delete;
  ContentRoot& operator=(const ContentRoot&) = delete;

  struct Entry {
    std::shared_ptr<OpenFile> file;
    struct stat info;
    bool is_directory() const { return S_ISDIR(info.st_mode); }
    bool is_regular() const { return S_ISREG(info.st_mode); }
  };

  // Opens a path relative to the directory ("" and "." name the directory itself). nullopt when it
  // does not exist, leaves the directory, or is neither a regular file nor a directory.
  std::optional<Entry> lookup(std::string_view relative) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  ContentRoot(std::filesystem::path path, std::string resolved, int fd)
      : path_(std::move(path)), resolved_(std::move(resolved)), fd_(fd) {}
  int open_beneath(const std::string& relative) const;

  std::filesystem::path path_;
  std::string resolved_;  // realpath of the directory, for the check when openat2 is missing
  int fd_;
};

// Reads a whole open file from its start; nullopt on a read error.
std::optional<std::string> read_whole(const OpenFile& file);

}  // namespace corvane::static_server
