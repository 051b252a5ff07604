#include "reconciler/controller/shared_own_scan.h"

namespace corvane {

bool SharedOwnScan::shows_none_of(std::string_view name, const platform::OwnIdentity& own,
                                  const platform::ProcessEnv& env) {
  {
    std::lock_guard lock(reading_mu_);
    const Clock::time_point now = Clock::now();
    if (!candidates_ || now - read_at_ >= life_) {
      // The time is taken before the reading: its life counts from the moment it began.
      candidates_ = platform::read_own_candidates(env);
      read_at_ = now;
      ++readings_;
    }
    if (!candidates_ || !platform::own_among(*candidates_, own).empty()) return false;
  }
  // Asked after the reading, so that a start noted while the table was read counts too.
  std::lock_guard lock(started_mu_);
  return !started_.contains(name);
}

void SharedOwnScan::note_start(std::string_view name) {
  std::lock_guard lock(started_mu_);
  started_.emplace(name);
}

std::size_t SharedOwnScan::readings() const {
  std::lock_guard lock(reading_mu_);
  return readings_;
}

}  // namespace corvane
