/*
 * Takes, verifies and looks up an exclusive flock on a file inside the data directory. Acquiring
 * is a loop: open the file, lock it, compare its identity with what the path names, and only then
 * write the pid; a mismatch drops the descriptor and starts over. The lock alone decides who holds
 * the directory. The pid in the file merely describes the holder, so it may be missing without
 * changing the answer.
 */
#include "orchestrator/data_dir_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "util/errno_text.h"
#include "util/private_files.h"

namespace corvane {
namespace {

// The pid a lock file names: its first line, a positive decimal number.
std::optional<pid_t> pid_in(int fd) {
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(buf, buf + n, pid);
  // "123\n" and "123" both give 123; "12x", "0" and a number too large for pid_t give none.
  if (ec != std::errc() || pid <= 0 || (end != buf + n && *end != '\n')) return std::nullopt;
  return pid;
}

CorvaneError lock_failure(const std::filesystem::path& dir, int error) {
  return CorvaneError::state(
      fmt::format("Failed to lock data directory '{}': {}", dir.string(), errno_description(error)));
}

}  // namespace

Result<DataDirLock> DataDirLock::acquire(const std::filesystem::path& data_dir) {
  return acquire(data_dir, [] {});
}

Result<DataDirLock> DataDirLock::acquire(const std::filesystem::path& data_dir, const std::function<void()>& between) {
  if (std::error_code ec = make_private_directory(data_dir)) return fail(lock_failure(data_dir, ec.value()));
  const std::filesystem::path path = data_dir / kFileName;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // There is no O_TRUNC because the file may belong to a current holder, whose pid must survive
    // to be reported below. A symbolic link at this path makes the open fail.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(lock_failure(data_dir, errno));
    between();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return fail(lock_failure(data_dir, errno));
      std::string text =
          fmt::format("Data directory '{}' is in use by another Corvane orchestrator", data_dir.string());
      if (std::optional<pid_t> pid = pid_in(fd.get())) text += fmt::format(" (pid {})", *pid);
      return fail(CorvaneError::state(std::move(text)));
    }
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) return fail(lock_failure(data_dir, errno));
    // From here the lock object owns the descriptor, so the continue below and the failure returns
    // close it and release the flock.
    DataDirLock lock(data_dir, std::move(fd), held.st_dev, held.st_ino);
    if (!lock.check()) continue;  // the file was removed or replaced before it was locked
    const std::string line = std::to_string(::getpid()) + "\n";
    // Emptying the file first removes the tail of a longer old pid: "99\n" written over "12345\n"
    // would otherwise leave "99\n45\n".
    if (::ftruncate(lock.fd_.get(), 0) != 0 ||
        ::pwrite(lock.fd_.get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
      return fail(lock_failure(data_dir, errno));
    }
    return lock;
  }
  return fail(CorvaneError::state(
      fmt::format("Failed to lock data directory '{}': its lock file was replaced {} times while it was being locked",
                  data_dir.string(), kAttempts)));
}

Status DataDirLock::check() const {
  const std::filesystem::path path = data_dir_ / kFileName;
  const std::string lost =
      fmt::format("Data directory '{}' is no longer locked by this orchestrator: its lock file '{}'",
                  data_dir_.string(), path.string());
  struct stat now {};
  // lstat examines the path's own entry, so a symbolic link put there counts as another file even
  // if it leads to the locked one.
  if (::lstat(path.c_str(), &now) != 0) {
    // Saved at once, since building the message could change errno.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return fail(CorvaneError::state(lost + " is gone"));
    return fail(CorvaneError::state(fmt::format("{} cannot be checked: {}", lost, errno_description(error))));
  }
  if (now.st_dev != device_ || now.st_ino != inode_) {
    return fail(CorvaneError::state(lost + " was replaced by another file"));
  }
  return {};
}

std::optional<DataDirLock::Holder> DataDirLock::holder(const std::filesystem::path& data_dir) {
  UniqueFd fd(::open((data_dir / kFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return std::nullopt;  // closing the file drops it
  if (errno != EWOULDBLOCK) return std::nullopt;
  // A Holder without a pid still means that the directory is locked, unlike the empty results
  // above.
  return Holder{pid_in(fd.get())};
}

}  // namespace corvane
