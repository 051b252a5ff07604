// DataDirLock: one orchestrator per data directory. The orchestrator holds it for its whole life,
// so a second one on the same directory (a daemon, or the desktop's embedded orchestrator) fails
// to start instead of running a second copy of every service; the desktop asks `holder` to tell
// "another Corvane is running".
//
// The lock is an exclusive flock(2) on the file "corvane.lock" in the data directory, held by a
// close-on-exec descriptor (so service processes never inherit it) and released when the
// DataDirLock goes or the process ends, however it ends. The file holds the holder's pid as a
// decimal line. Locks are per open file: a second DataDirLock in the same process is refused too.
// A reset of the data directory keeps this file (resets.h).
//
// The lock is held on the file by identity: a lock file removed, or another file renamed over
// it, leaves the path free for a second orchestrator, which locks the new file. So `acquire`
// checks after locking that the path still names the locked file (device and inode) and locks
// again when it does not, and the holder asks `check` from time to time: once it fails, the
// holder no longer owns the directory and must stop acting on it.
//
// Thread rules: `acquire`, `holder` and `check` block briefly on file I/O and may run on any
// thread; `check` may be asked from several threads at once. A DataDirLock is moved, not copied.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "util/error.h"
#include "util/unique_fd.h"

namespace corvane {

class DataDirLock {
 public:
  static constexpr const char* kFileName = "corvane.lock";

  // Who holds the lock of a data directory.
  struct Holder {
    std::optional<pid_t> pid;  // none when the file does not name one (yet)
  };

  // Creates `data_dir` (0700, util/private_files.h) and the lock file (0600), takes the lock
  // without waiting and writes our pid into the file. Errors (CorvaneError::State):
  //   "Data directory '{dir}' is in use by another Corvane orchestrator (pid {pid})", or without
  //   " (pid {pid})" when the file names none;
  //   "Failed to lock data directory '{dir}': {system error text}" for any other failure;
  //   "Failed to lock data directory '{dir}': its lock file was replaced 8 times while it was
  //   being locked" when every attempt locked a file that the path no longer named.
  static Result<DataDirLock> acquire(const std::filesystem::path& data_dir);
  // The same, running `between` after each open of the lock file and before its lock (tests use
  // it to replace the file at that moment).
  static Result<DataDirLock> acquire(const std::filesystem::path& data_dir, const std::function<void()>& between);
  static constexpr int kAttempts = 8;

  // Whether the lock still guards the directory: the path of the lock file names the file this
  // lock holds. Errors (CorvaneError::State), each beginning "Data directory '{dir}' is no longer
  // locked by this orchestrator: ":
  //   "its lock file '{path}' is gone" (no file there, or the directory itself is gone);
  //   "its lock file '{path}' was replaced by another file";
  //   "its lock file '{path}' cannot be checked: {system error text}".
  Status check() const;

  // The holder of `data_dir`'s lock, or none when nobody holds it (no lock file, or a lock file
  // whose holder has gone). Never creates anything. Asks with a shared lock that it drops at once,
  // so an `acquire` at that very instant can fail as if the directory were in use.
  static std::optional<Holder> holder(const std::filesystem::path& data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  DataDirLock(std::filesystem::path data_dir, UniqueFd fd, dev_t device, ino_t inode)
      : data_dir_(std::move(data_dir)), fd_(std::move(fd)), device_(device), inode_(inode) {}

  std::filesystem::path data_dir_;
  UniqueFd fd_;  // open for as long as the lock lives, so no other file can take its inode
  dev_t device_;
  ino_t inode_;
};

}  // namespace corvane
