// SharedOwnScan: one reading of the process table that the starts of one reconcile pass share for
// their look for unrecorded processes (ServiceController::stop_unrecorded), instead of a reading of
// the whole table (every process's entry, every group leader's links) for every start.
//
// The reading only ever says "nothing to stop" for a service; whenever it shows anything of the
// service, or cannot vouch for it, the start reads the table afresh as it would without it. It
// vouches for a service when all of these hold:
//   - it shows no process of the service at all (recorded or not): when the table was read, no
//     process led a group of its own in the service's directories, so there was nothing to stop;
//   - no start of the service was under way when the scan was handed out, and none has begun since
//     (the controller notes each one, note_start): this orchestrator's starts are the only road by
//     which a service's processes come to be, each held before its program runs and noted before
//     it spawns anything, so a process that a start made after the reading is never vouched away;
//   - the reading is younger than its life (kReadingLife): an older one is read again.
// What it can miss is a process that, after the reading, moved into the service's directories or
// began to lead a group there of its own accord, with nothing of the service running when the
// reading was made (a stray member of a group whose leader is long gone, say). A reading at the
// start's own moment misses such a move just the same when it comes a moment after it, so the
// shared reading protects against what the look protects against (a leftover of an earlier
// instance), only with its moment up to kReadingLife earlier.
//
// Thread rules: any thread, several at once; shows_none_of blocks (it may read the table), so call
// it on the blocking pool. note_start never waits for a reading.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_env.h"
#include "platform/process_identity.h"

namespace corvane {

class SharedOwnScan {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kReadingLife{1};

  explicit SharedOwnScan(Clock::duration life = kReadingLife) : life_(life) {}
  SharedOwnScan(const SharedOwnScan&) = delete;
  SharedOwnScan& operator=(const SharedOwnScan&) = delete;

  // True when the reading vouches that service `name`, which works and runs where `own` says, has
  // no process to stop (see above). Reads the table through `env` at the first call, and again
  // when the reading has outlived its life; false when the table cannot be read.
  bool shows_none_of(std::string_view name, const platform::OwnIdentity& own, const platform::ProcessEnv& env);

  // A start of service `name` has begun: the reading no longer vouches for it.
  void note_start(std::string_view name);

  // How many times the table was read (for tests).
  std::size_t readings() const;

 private:
  const Clock::duration life_;
  mutable std::mutex reading_mu_;  // guards the reading and its time; held while the table is read
  std::optional<std::vector<platform::OwnCandidate>> candidates_;
  Clock::time_point read_at_{};
  std::size_t readings_ = 0;
  mutable std::mutex started_mu_;  // guards started_
  std::set<std::string, std::less<>> started_;
};

}  // namespace corvane
