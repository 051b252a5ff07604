/*
 * Writes files, links and directories beneath one open top directory, reaching each place
 * component by component from that descriptor and refusing symbolic links on the way. create_file,
 * symlink and hard_link take their directory from parent_of, which creates missing directories and
 * remembers the last one used, and clear an occupied name through clear_for_new where needed.
 * symlink also records each link it makes, and check_links follows the recorded links through the
 * tree as it then stands, so it belongs after the last entry. Failures come back as message text.
 */
#include "reconciler/controller/tree_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/errno_text.h"
#include "util/text.h"

namespace corvane {
namespace {

// With O_NOFOLLOW a symbolic link in a directory's place fails to open instead of being followed,
// which keeps walk beneath the top.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxLinkHops = 40;

std::string quoted(const PathComponents& path, size_t count) {
  PathComponents prefix(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(count));
  std::string text(1, '\'');
  text.append(join_components(prefix)).push_back('\'');
  return text;
}

// The error number is passed by value because building the message may itself change errno.
std::unexpected<std::string> os_failure(std::string_view what, const PathComponents& path, size_t count, int error) {
  return std::unexpected(std::string(what) + " " + quoted(path, count) + ": " + errno_description(error));
}

// Returns owned strings because resolves_inside reads the next link into the same buffer while
// components of the previous target are still pending.
std::vector<std::string> split_target(std::string_view target) {
  const auto views = split(target, '/');
  return {views.begin(), views.end()};
}

}  // namespace

Placed<TreeWriter> TreeWriter::open(const std::filesystem::path& top) {
  // No O_NOFOLLOW here: the top itself may be reached through a symbolic link. Later lookups start
  // from this descriptor, not from the path.
  UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected("cannot open '" + top.string() + "': " + errno_description(errno));
  return TreeWriter(std::move(fd));
}

// Opens the directory named by the first count components; a count of 0 gives a duplicate of the
// top's descriptor. Without create, a missing component is an error.
Placed<UniqueFd> TreeWriter::walk(const PathComponents& path, size_t count, bool create) {
  UniqueFd dir(::dup(top_.get()));
  if (!dir) return os_failure("cannot open", path, 0, errno);
  for (size_t i = 0; i < count; ++i) {
    const char* name = path[i].c_str();
    UniqueFd next(::openat(dir.get(), name, kDirFlags));
    if (!next && errno == ENOENT && create) {
      // EEXIST is accepted because the name may have appeared since the failed open; the second
      // openat decides whether it is a usable directory.
      if (::mkdirat(dir.get(), name, 0777) != 0 && errno != EEXIST) {
        return os_failure("cannot create directory", path, i + 1, errno);
      }
      next = UniqueFd(::openat(dir.get(), name, kDirFlags));
    }
    if (!next) {
      // Saved first, since the fstatat below, which only serves to pick a clearer message, can
      // overwrite errno.
      const int error = errno;
      struct stat st;
      if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected("cannot write " + quoted(path, path.size()) + " through the symbolic link " +
                               quoted(path, i + 1));
      }
      if (error == ENOTDIR || error == ELOOP) {
        return std::unexpected("cannot write " + quoted(path, path.size()) + ": " + quoted(path, i + 1) +
                               " is not a directory");
      }
      return os_failure("cannot open directory", path, i + 1, error);
    }
    dir = std::move(next);
  }
  return dir;
}

// The path must have at least one component. Writing a/b/c and then a/b/d walks to a/b once; the
// second call finds it cached. The caller gets a duplicate, so closing it leaves the cached
// descriptor open.
Placed<UniqueFd> TreeWriter::parent_of(const PathComponents& path) {
  const PathComponents parent(path.begin(), path.end() - 1);
  if (!cached_fd_ || parent != cached_dir_) {
    auto dir = walk(path, path.size() - 1, true);
    if (!dir) return std::unexpected(dir.error());
    cached_fd_ = std::move(*dir);
    cached_dir_ = parent;
  }
  // Directories are never removed while a tree is written, so the cached one is still this path.
  UniqueFd copy(::dup(cached_fd_.get()));
  if (!copy) return os_failure("cannot open", path, path.size() - 1, errno);
  return copy;
}

Placed<UniqueFd> TreeWriter::directory(const PathComponents& path) { return walk(path, path.size(), true); }

// Succeeds when the name is free or has been freed. A directory is refused even with
// allow_removal, and a symbolic link is unlinked itself, leaving its target untouched.
Placed<void> TreeWriter::clear_for_new(int parent, const PathComponents& path, bool allow_removal) {
  struct stat st;
  if (::fstatat(parent, path.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return os_failure("cannot inspect", path, path.size(), errno);
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected("a directory already exists at " + quoted(path, path.size()));
  if (!allow_removal) return std::unexpected("an entry already exists at " + quoted(path, path.size()));
  if (::unlinkat(parent, path.back().c_str(), 0) != 0) return os_failure("cannot replace", path, path.size(), errno);
  return {};
}

Placed<UniqueFd> TreeWriter::create_file(const PathComponents& path, Existing existing) {
  auto parent = parent_of(path);
  if (!parent) return std::unexpected(parent.error());
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (existing == Existing::Replace) {
    if (auto cleared = clear_for_new(parent->get(), path, true); !cleared) return std::unexpected(cleared.error());
    // The old entry is gone by now, so O_EXCL turns anything that has since taken the name into an
    // error.
    flags |= O_EXCL;
  } else {
    // An existing file is emptied and rewritten in place, so its other hard links show the new
    // content too. O_NOFOLLOW makes an existing symbolic link fail with ELOOP.
    flags |= O_TRUNC;
  }
  UniqueFd fd(::openat(parent->get(), path.back().c_str(), flags, 0666));
  if (!fd) {
    const int error = errno;
    if (error == ELOOP) return std::unexpected("a symbolic link already exists at " + quoted(path, path.size()));
    if (error == EISDIR) return std::unexpected("a directory already exists at " + quoted(path, path.size()));
    return os_failure("cannot create", path, path.size(), error);
  }
  return fd;
}

Placed<void> TreeWriter::symlink(const PathComponents& path, std::string_view target, Existing existing,
                                 const std::optional<timespec>& mtime) {
  // Checked before parent_of, so a refused link leaves no new directories behind and removes
  // nothing.
  if (!link_target_stays_inside(path, target)) {
    return std::unexpected("symbolic link " + quoted(path, path.size()) +
                           " points outside the destination: " + std::string(target));
  }
  auto parent = parent_of(path);
  if (!parent) return std::unexpected(parent.error());
  const bool replace = existing == Existing::Replace;
  // Unlike create_file, any mode but Replace refuses an existing entry, because a symbolic link
  // cannot be written over in place.
  if (auto cleared = clear_for_new(parent->get(), path, replace); !cleared) return std::unexpected(cleared.error());
  const std::string target_text(target);
  if (::symlinkat(target_text.c_str(), parent->get(), path.back().c_str()) != 0) {
    return os_failure("cannot create symbolic link", path, path.size(), errno);
  }
  links_.push_back(path);
  if (mtime) {
    const timespec times[2] = {*mtime, *mtime};
    ::utimensat(parent->get(), path.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return {};
}

Placed<void> TreeWriter::hard_link(const PathComponents& path, const PathComponents& target) {
  // Walks without create: the target must already be in the tree, and looking for it must not make
  // directories.
  auto target_dir = walk(target, target.size() - 1, false);
  struct stat st;
  if (!target_dir || ::fstatat(target_dir->get(), target.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::unexpected("hard link " + quoted(path, path.size()) +
                           " names no regular file inside the destination: " + join_components(target));
  }
  auto parent = parent_of(path);
  if (!parent) return std::unexpected(parent.error());
  // Linking a file to itself must stop here, as clear_for_new would unlink the very file that
  // linkat needs.
  if (path == target) return {};
  if (auto cleared = clear_for_new(parent->get(), path, true); !cleared) return std::unexpected(cleared.error());
  if (::linkat(target_dir->get(), target.back().c_str(), parent->get(), path.back().c_str(), 0) != 0) {
    return os_failure("cannot create hard link", path, path.size(), errno);
  }
  return {};
}

Placed<void> TreeWriter::set_file_mode(const PathComponents& path, mode_t mode) {
  auto parent = walk(path, path.size() - 1, false);
  if (!parent) return std::unexpected(parent.error());
  struct stat st;
  const char* name = path.back().c_str();
  if (::fstatat(parent->get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return os_failure("cannot set the mode of", path, path.size(), errno);
  }
  // fchmodat with flags 0 follows symbolic links, so anything but a regular file is left alone and
  // counts as success.
  if (!S_ISREG(st.st_mode)) return {};
  if (::fchmodat(parent->get(), name, mode, 0) != 0)
    return os_failure("cannot set the mode of", path, path.size(), errno);
  return {};
}

// Follows the link's target component by component from the link's directory. Every directory
// already resolved holds no link, so readlinkat on the joined prefix reads only the last component.
bool TreeWriter::resolves_inside(const PathComponents& link) const {
  // The place reached so far, relative to the top; empty means the top itself. It starts in the
  // directory holding the link.
  PathComponents resolved(link.begin(), link.end() - 1);
  char buf[4096];
  const std::string own = join_components(link);
  ssize_t n = ::readlinkat(top_.get(), own.c_str(), buf, sizeof buf);
  if (n < 0) return true;  // replaced by a later entry: no longer a link
  std::vector<std::string> pending = split_target(std::string_view(buf, static_cast<size_t>(n)));
  int hops = 0;
  size_t next = 0;
  // Example: for a/l -> ../b/x where b -> c, resolved goes from a to the top, then to b. As b is a
  // link it is dropped, pending becomes c, x, and the walk ends at c/x.
  while (next < pending.size()) {
    const std::string part = pending[next++];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (resolved.empty()) return false;
      resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    const std::string joined = join_components(resolved);
    n = ::readlinkat(top_.get(), joined.c_str(), buf, sizeof buf);
    if (n < 0) continue;  // a directory, a file, or nothing yet
    // Links that point at each other would keep this loop going forever; the 41st link met on the
    // way counts as leading outside.
    if (++hops > kMaxLinkHops) return false;
    const std::string_view target(buf, static_cast<size_t>(n));
    if (target.starts_with("/")) return false;
    // A link's target is relative to the directory holding it, so the link's own name comes off
    // before its target's components are followed.
    resolved.pop_back();
    std::vector<std::string> rest = split_target(target);
    rest.insert(rest.end(), pending.begin() + static_cast<std::ptrdiff_t>(next), pending.end());
    pending = std::move(rest);
    next = 0;
  }
  return true;
}

// Stops at the first link that leads out. If x/d is a link to .., then x/l -> d/../.. fails: d is
// already the top, although by its text alone the target ends there.
Placed<void> TreeWriter::check_links() const {
  for (const PathComponents& link : links_) {
    if (!resolves_inside(link)) {
      return std::unexpected("symbolic link " + quoted(link, link.size()) + " leads outside the destination");
    }
  }
  return {};
}

}  // namespace corvane
