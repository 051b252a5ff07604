// The loop's wake for a health check: the moment a running service's next check falls due, so that
// it runs then (its start plus the check's delay, its last check plus the interval) rather than at
// the next tick of the loop.
#pragma once

#include <chrono>
#include <optional>

#include "manifest/manifest.h"
#include "reconciler/store/instance_store.h"
#include "util/duration.h"
#include "util/time.h"

namespace corvane {

// The earliest next check later than `after` among the services of `manifest` that have a health
// check (health/check_scope.h), as the markers in the store's cache record it (a check due at
// `after` or before it was the pass's that began then to run; one that pass could not run waits
// for the tick). Reads no file: none while the cache is cold or older than its lifetime.
std::optional<Timestamp> earliest_check_after(InstanceStore& store, const Manifest& manifest, Timestamp after);

// The moment of the monotonic clock at which a check due at `due` on the wall clock (now
// `wall_now`) is due: from `steady_now`, as far ahead as `due` lies ahead of `wall_now` (not
// before `steady_now`), and a millisecond more, so that the check is due when the loop wakes.
std::chrono::steady_clock::time_point steady_due(Timestamp due, Timestamp wall_now,
                                                 std::chrono::steady_clock::time_point steady_now);

}  // namespace corvane
