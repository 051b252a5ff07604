// TreeWriter: creates files, directories and links below one directory (the top) without ever
// following a symbolic link. Every path is a list of components below the top; each is reached from
// the top's descriptor with openat(O_NOFOLLOW), so an entry can never be written through a link,
// whatever the link points at. Links it makes must stay inside the tree (check_links).
// Errors are texts that name the entry.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reconciler/controller/entry_path.h"
#include "util/unique_fd.h"

namespace corvane {

template <class T>
using Placed = std::expected<T, std::string>;

class TreeWriter {
 public:
  // What a new file does with an entry already at its path.
  enum class Existing {
    Replace,   // a file or link there is removed first; a directory fails
    Truncate,  // a file there is truncated; a link or a directory fails
  };

  static Placed<TreeWriter> open(const std::filesystem::path& top);

  // The directory at `path`, created with its missing parents (0777 before the file-creation mask).
  // An existing directory is accepted; any other entry on the way fails.
  Placed<UniqueFd> directory(const PathComponents& path);

  // A new regular file at `path` (0666 before the mask), its parents created, open for writing.
  Placed<UniqueFd> create_file(const PathComponents& path, Existing existing);

  // A symbolic link at `path` to `target`. The target must stay inside the tree when read as text
  // (entry_path.h); `existing` as for files (Truncate: any existing entry fails). `mtime`, when
  // given, becomes the link's access and modification time.
  Placed<void> symlink(const PathComponents& path, std::string_view target, Existing existing,
                       const std::optional<timespec>& mtime);

  // A hard link at `path` to the regular file at `target` (both below the top); a file or link at
  // `path` is replaced. A target that is missing, not a regular file, or reached through a link fails.
  Placed<void> hard_link(const PathComponents& path, const PathComponents& target);

  // Sets the permission bits of the regular file at `path` (not following a link).
  Placed<void> set_file_mode(const PathComponents& path, mode_t mode);

  // Resolves every link made so far through the tree as it now stands, links within links
  // included, and fails for the first one that leads outside the top.
  Placed<void> check_links() const;

 private:
  explicit TreeWriter(UniqueFd top) : top_(std::move(top)) {}
  // The directory holding the first `count` components of `path`, created as needed.
  Placed<UniqueFd> walk(const PathComponents& path, size_t count, bool create);
  Placed<UniqueFd> parent_of(const PathComponents& path);
  Placed<void> clear_for_new(int parent, const PathComponents& path, bool allow_removal);
  bool resolves_inside(const PathComponents& link) const;

  UniqueFd top_;
  PathComponents cached_dir_;  // the last parent directory reached, and its descriptor
  UniqueFd cached_fd_;
  std::vector<PathComponents> links_;
};

}  // namespace corvane
