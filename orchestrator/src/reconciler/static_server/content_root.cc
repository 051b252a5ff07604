/*
 * Opens files beneath one directory and refuses paths that resolve outside it. Both lookups go
 * through open_entry, which uses open_beneath for the containment check and then accepts only
 * regular files and directories, by fstat on the descriptor itself. lookup_bytes asks the cache
 * only after that open has succeeded, so a cached file passes the same check on every request.
 */
#include "reconciler/static_server/content_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "util/unique_fd.h"

namespace corvane::static_server {
namespace {

// Shared by all roots and set on the first ENOSYS. Relaxed order is enough: a thread that misses
// the change just tries the call once more.
std::atomic<bool> openat2_missing{false};

int openat2_beneath(int dirfd, const char* path) {
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

// The path an open descriptor names, read back from /proc.
std::string path_of(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link, buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

Result<std::shared_ptr<const ContentRoot>> ContentRoot::open(const std::filesystem::path& directory,
                                                             SmallFileCacheLimits cache) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char* resolved = fd < 0 ? nullptr : ::realpath(directory.c_str(), nullptr);
  if (resolved == nullptr) {
    // A failed realpath leaves fd open, and no ContentRoot owns it yet.
    if (fd >= 0) ::close(fd);
    return fail(CorvaneError::file_system(directory, "Static serve directory does not exist"));
  }
  std::string real(resolved);
  std::free(resolved);
  return std::shared_ptr<const ContentRoot>(new ContentRoot(directory, std::move(real), fd, cache));
}

ContentRoot::~ContentRoot() { ::close(fd_); }

int ContentRoot::open_beneath(const std::string& relative) const {
  const char* rel = relative.empty() ? "." : relative.c_str();
  if (!openat2_missing.load(std::memory_order_relaxed)) {
    int fd = openat2_beneath(fd_, rel);
    // Any error but ENOSYS is the final answer; falling through on it would retry a path the
    // kernel just refused.
    if (fd >= 0 || errno != ENOSYS) return fd;
    openat2_missing.store(true, std::memory_order_relaxed);
  }
  // Kernels without openat2: open, then check where the descriptor really is.
  if (relative.starts_with('/')) return -1;
  int fd = ::openat(fd_, rel, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  std::string real = path_of(fd);
  // The character after the prefix has to be a slash: for /srv/site, /srv/site/a is inside and
  // /srv/site2/a is not. The root "/" already ends in one.
  bool inside = real == resolved_ || (real.size() > resolved_.size() && real.starts_with(resolved_) &&
                                      (resolved_ == "/" || real[resolved_.size()] == '/'));
  if (!inside) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ContentRoot::open_entry(std::string_view relative, struct stat& info) const {
  // c_str() would end at the NUL, so "a\0b" would open "a".
  if (relative.find('\0') != std::string_view::npos) return -1;
  // Opened non-blocking so that a FIFO cannot hang the open; reads of regular files ignore it.
  UniqueFd fd(open_beneath(std::string(relative)));
  if (!fd || ::fstat(fd.get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return -1;
  return fd.release();
}

std::optional<ContentRoot::Entry> ContentRoot::lookup(std::string_view relative) const {
  Entry entry{};
  int fd = open_entry(relative, entry.info);
  if (fd < 0) return std::nullopt;
  entry.file = std::make_shared<OpenFile>(fd);
  return entry;
}

std::optional<ContentRoot::Entry> ContentRoot::lookup_bytes(std::string_view relative) const {
  Entry entry{};
  UniqueFd fd(open_entry(relative, entry.info));
  if (!fd) return std::nullopt;
  if (entry.is_regular()) {
    const FileStamp stamp = FileStamp::of(entry.info);
    entry.bytes = cache_.find(relative, stamp);
    if (entry.bytes) return entry;
    if (cache_.admits(entry.info)) {
      auto text = read_whole(fd.get());
      // A size other than st_size means the file changed around the read; such bytes must not be
      // kept under this stamp, and the open file is returned instead.
      if (text && text->size() == static_cast<std::size_t>(entry.info.st_size)) {
        entry.bytes = std::make_shared<const std::string>(std::move(*text));
        cache_.insert(relative, stamp, entry.bytes);
        return entry;
      }
    }
  }
  entry.file = std::make_shared<OpenFile>(fd.release());
  return entry;
}

std::optional<std::string> read_whole(const OpenFile& file) { return read_whole(file.fd()); }

// Reads by offset, so the descriptor's position does not matter and lookup_bytes can still hand it
// out after a read it rejects.
std::optional<std::string> read_whole(int fd) {
  std::string out;
  char buf[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
}

}  // namespace corvane::static_server
