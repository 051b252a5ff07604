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
// Thread rules: `acquire` and `holder` block briefly on file I/O and may run on any thread; a
// DataDirLock is moved, not shared.
#pragma once

#include <sys/types.h>

#include <filesystem>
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
  //   "Failed to lock data directory '{dir}': {system error text}" for any other failure.
  static Result<DataDirLock> acquire(const std::filesystem::path& data_dir);

  // The holder of `data_dir`'s lock, or none when nobody holds it (no lock file, or a lock file
  // whose holder has gone). Never creates anything. Asks with a shared lock that it drops at once,
  // so an `acquire` at that very instant can fail as if the directory were in use.
  static std::optional<Holder> holder(const std::filesystem::path& data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  DataDirLock(std::filesystem::path data_dir, UniqueFd fd) : data_dir_(std::move(data_dir)), fd_(std::move(fd)) {}

  std::filesystem::path data_dir_;
  UniqueFd fd_;
};

}  // namespace corvane
