/*
 * Searches descriptor directories under a proc root for links that name a socket, and records on
 * the sockets which processes hold them. Both searches first reduce the caller's list to pointers
 * at the sockets with an inode, and collect_holders then writes pids straight into those entries.
 * for_each_socket is the directory walk they share with descriptor_holding, while holds_through
 * reads a single link. A process that has exited or may not be read is passed over silently, so
 * the one failure reported is a proc root that cannot be listed.
 */
#include "platform/socket_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <memory>

#include "util/errno_text.h"

namespace corvane::platform {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, CloseDir>;

// The inode of a descriptor link text "socket:[12345]", or 0.
std::uint64_t socket_inode(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return 0;
  // The two checks above guarantee at least nine characters, so this length cannot wrap below
  // zero. For "socket:[12345]" it is 14 - 8 - 1 = 5, which leaves "12345".
  link = link.substr(prefix.size(), link.size() - prefix.size() - 1);
  std::uint64_t inode = 0;
  auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), inode);
  return ec == std::errc() && end == link.data() + link.size() ? inode : 0;
}

// True when the whole name is a number, which tells PID directories from entries such as "self".
// On false `value` may already hold the leading digits ("12ab" leaves 12), so callers use it after
// true alone.
bool parse_decimal(const char* name, int& value) {
  auto [end, ec] = std::from_chars(name, name + std::strlen(name), value);
  return ec == std::errc() && *end == '\0';
}

// The socket inode that link `name` below `dir_fd` names, or 0 (not a socket, or gone).
std::uint64_t linked_socket(int dir_fd, const char* name) {
  char link[64];
  const ssize_t n = ::readlinkat(dir_fd, name, link, sizeof link);
  // readlinkat neither terminates the text nor reports truncation, so a filled buffer counts as
  // cut off. No socket link is lost: prefix, 20 digits and bracket take 29 bytes.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof link) return 0;
  return socket_inode(std::string_view(link, static_cast<size_t>(n)));
}

// Calls `seen(fd name, inode)` for each socket descriptor in `fd_dir` (below `at`) until it
// answers false. Nothing when the directory cannot be read (not ours to read, or gone).
template <class Seen>
void for_each_socket(int at, const char* fd_dir, Seen seen) {
  int dir_fd = ::openat(at, fd_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DirPtr dir(::fdopendir(dir_fd));
  // fdopendir takes over dir_fd when it succeeds, and closing the stream then closes it too. The
  // descriptor is closed by hand on failure alone; doing so on both paths would close it twice.
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  while (const dirent* d = ::readdir(dir.get())) {
    if (d->d_name[0] == '.') continue;
    const std::uint64_t inode = linked_socket(dir_fd, d->d_name);
    if (inode != 0 && !seen(d->d_name, inode)) return;
  }
}

// Adds `pid` to the holders of the sockets among `wanted` whose inodes it holds; `fd_dir` is its
// descriptor directory, below `at`.
void collect_holders(int at, const char* fd_dir, pid_t pid, const std::vector<ListedSocket*>& wanted) {
  for_each_socket(at, fd_dir, [&](const char*, std::uint64_t inode) {
    for (ListedSocket* socket : wanted) {
      std::vector<pid_t>& pids = socket->entry.pids;
      // A process may hold one socket through several descriptors. Its descriptors are read in one
      // go, so comparing with the last pid is enough: with inode 900 open as 3 and 7, the second
      // match finds the pid already at the back.
      if (socket->entry.inode == inode && (pids.empty() || pids.back() != pid)) pids.push_back(pid);
    }
    return true;
  });
}

void collect_holders(int proc_fd, pid_t pid, const std::vector<ListedSocket*>& wanted) {
  collect_holders(proc_fd, fmt::format("{}/fd", pid).c_str(), pid, wanted);
}

// The sockets among `sockets` that have an inode.
std::vector<ListedSocket*> sockets_with_inode(std::vector<ListedSocket>& sockets) {
  // These point into `sockets`, so the vector must not grow or shrink while the search runs.
  std::vector<ListedSocket*> wanted;
  for (ListedSocket& socket : sockets) {
    if (socket.entry.inode != 0) wanted.push_back(&socket);
  }
  return wanted;
}

std::expected<DirPtr, std::string> open_proc(const std::filesystem::path& proc_root) {
  DirPtr proc(::opendir(proc_root.c_str()));
  if (!proc) {
    return std::unexpected(fmt::format("Cannot list {}: {}", proc_root.native(), errno_text(errno)));
  }
  return proc;
}

}  // namespace

std::expected<void, std::string> find_socket_holders_among(const std::filesystem::path& proc_root,
                                                           std::vector<ListedSocket>& sockets,
                                                           std::span<const pid_t> candidates) {
  const std::vector<ListedSocket*> wanted = sockets_with_inode(sockets);
  if (wanted.empty()) return {};
  for (size_t i = 0; i < candidates.size(); ++i) {
    const pid_t pid = candidates[i];
    // A repeated candidate must be skipped here, as collect_holders compares with the last pid
    // alone. For {7, 9, 7} with both holding the socket, the pids would otherwise become 7, 9, 7.
    if (std::find(candidates.begin(), candidates.begin() + i, pid) != candidates.begin() + i) continue;
    const std::string fd_dir = fmt::format("{}/{}/fd", proc_root.native(), pid);
    collect_holders(AT_FDCWD, fd_dir.c_str(), pid, wanted);
  }
  return {};
}

int descriptor_holding(const std::filesystem::path& proc_root, pid_t pid, std::uint64_t inode) {
  int found = -1;
  const std::string fd_dir = fmt::format("{}/{}/fd", proc_root.native(), pid);
  for_each_socket(AT_FDCWD, fd_dir.c_str(), [&](const char* name, std::uint64_t held) {
    if (held != inode) return true;
    int fd = -1;
    if (parse_decimal(name, fd)) found = fd;
    return found < 0;
  });
  return found;
}

bool holds_through(const std::filesystem::path& proc_root, pid_t pid, int fd, std::uint64_t inode) {
  const std::string link = fmt::format("{}/{}/fd/{}", proc_root.native(), pid, fd);
  // linked_socket gives 0 for a closed descriptor or one that is no socket, so without the first
  // test an `inode` of 0 would match those.
  return inode != 0 && linked_socket(AT_FDCWD, link.c_str()) == inode;
}

std::expected<void, std::string> find_socket_holders(const std::filesystem::path& proc_root,
                                                     std::vector<ListedSocket>& sockets) {
  std::vector<ListedSocket*> wanted = sockets_with_inode(sockets);
  if (wanted.empty()) return {};
  std::vector<uid_t> users;
  for (const ListedSocket* socket : wanted) {
    if (std::find(users.begin(), users.end(), socket->uid) == users.end()) {
      users.push_back(socket->uid);
    }
  }

  auto opened = open_proc(proc_root);
  if (!opened) return std::unexpected(opened.error());
  DirPtr proc = std::move(*opened);
  const int proc_fd = ::dirfd(proc.get());
  std::vector<pid_t> others;
  while (const dirent* d = ::readdir(proc.get())) {
    pid_t pid = 0;
    struct stat status {};
    if (!parse_decimal(d->d_name, pid) || ::fstatat(proc_fd, d->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (std::find(users.begin(), users.end(), status.st_uid) != users.end()) {
      collect_holders(proc_fd, pid, wanted);
    } else {
      others.push_back(pid);
    }
  }
  // Sockets that gained a holder in the first pass leave the list, so the costly reading of other
  // users' processes is skipped when none remain. Should one of two sockets still lack a holder,
  // `others` is searched for that one alone.
  std::erase_if(wanted, [](const ListedSocket* socket) { return !socket->entry.pids.empty(); });
  if (wanted.empty()) return {};
  for (pid_t pid : others) collect_holders(proc_fd, pid, wanted);
  return {};
}

}  // namespace corvane::platform
