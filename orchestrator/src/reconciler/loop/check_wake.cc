/*
 * Turns the next-check times in the cached markers into one wake moment: the first function picks
 * the earliest wall-clock due time, and the second carries it over to the monotonic clock, where
 * later changes of the wall clock no longer move it.
 */
#include "reconciler/loop/check_wake.h"

#include <algorithm>

#include "reconciler/health/check_scope.h"

namespace corvane {

std::optional<Timestamp> earliest_check_after(InstanceStore& store, const Manifest& manifest, Timestamp after) {
  const std::shared_ptr<const MarkerMap> markers = store.cached_all();
  if (!markers) return std::nullopt;
  std::optional<Timestamp> earliest;
  for (const auto& [name, marker] : *markers) {
    const std::optional<Timestamp>& next = marker.health.next_check;
    if (!next || *next <= after || (earliest && *earliest <= *next)) continue;
    auto listed = manifest.services.find(name);
    if (listed == manifest.services.end() || !health::has_health_check(listed->second)) continue;
    earliest = *next;
  }
  return earliest;
}

std::chrono::steady_clock::time_point steady_due(Timestamp due, Timestamp wall_now,
                                                 std::chrono::steady_clock::time_point steady_now) {
  constexpr Duration kSlack = std::chrono::milliseconds(1);
  const Duration ahead = std::max(Duration::zero(), std::chrono::duration_cast<Duration>(due - wall_now));
  const auto latest = std::chrono::steady_clock::time_point::max();
  // Compared by subtraction, since adding a far-off due time to `steady_now` could overflow; such
  // a check gets the clock's maximum instead.
  if (ahead >= latest - steady_now - kSlack) return latest;
  return steady_now + ahead + kSlack;
}

}  // namespace corvane
