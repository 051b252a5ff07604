/*
 * Holds one entry per service name under `mu_`, written by anchor() after a saved restart or by
 * over() for a record it has no entry for. The restart count ties an entry to its record.
 */
#include "reconciler/policy/restart_waits.h"

#include <algorithm>
#include <optional>

namespace corvane {
namespace {

// The record's own backoff; none when it does not say.
std::optional<Duration> backoff_of(const RestartInfo& info) {
  if (!info.next_eligible || !info.last_restart) return std::nullopt;
  // A next_eligible before last_restart counts as no wait.
  return std::max(std::chrono::duration_cast<Duration>(*info.next_eligible - *info.last_restart), Duration::zero());
}

}  // namespace

void RestartWaits::anchor(std::string_view name, const RestartInfo& info, Clock::SteadyTime saved) {
  const std::optional<Duration> backoff = backoff_of(info);
  std::lock_guard lock(mu_);
  if (!backoff) {
    // A leftover entry with the same count would otherwise be taken for this record's.
    if (auto it = anchors_.find(name); it != anchors_.end()) anchors_.erase(it);
    return;
  }
  anchors_.insert_or_assign(std::string(name), Anchor{info.count, saved + *backoff});
}

bool RestartWaits::over(std::string_view name, const RestartInfo& info, Timestamp wall_now,
                        Clock::SteadyTime steady_now) {
  if (!info.next_eligible) return true;
  std::lock_guard lock(mu_);
  auto it = anchors_.find(name);
  if (it == anchors_.end() || it->second.count != info.count) {
    Duration wait = std::chrono::duration_cast<Duration>(*info.next_eligible - wall_now);
    // If the wall clock went back an hour during a 15s backoff, the difference is 1h 15s; this
    // cuts it to 15s.
    if (const std::optional<Duration> backoff = backoff_of(info)) wait = std::min(wait, *backoff);
    wait = std::max(wait, Duration::zero());
    it = anchors_.insert_or_assign(std::string(name), Anchor{info.count, steady_now + wait}).first;
  }
  return steady_now >= it->second.ends;
}

}  // namespace corvane
