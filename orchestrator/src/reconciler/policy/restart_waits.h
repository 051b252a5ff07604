// RestartWaits: when each service's restart backoff ends, on the monotonic clock, so that a step of
// the wall clock neither lengthens nor shortens it. The restart records (RestartInfo) keep their
// wall-clock times for the markers and the API; this keeps, per service, the count of the record
// it measures and the moment its wait ends.
//
// A record is anchored when its restart's start has saved it (anchor(): its backoff,
// next_eligible - last_restart, counted from then), or, for a record first met in over() (one an
// earlier orchestrator wrote), then: its wall-clock wait at that moment, never longer than its own
// backoff and never below zero. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "reconciler/records/health_info.h"
#include "util/clock.h"
#include "util/duration.h"
#include "util/time.h"

namespace corvane {

class RestartWaits {
 public:
  // The start of a restart saved `info` (its record) at or before `saved`.
  void anchor(std::string_view name, const RestartInfo& info, Clock::SteadyTime saved);
  // Whether the wait that `info` records for `name` is over at `steady_now` (a record without
  // next_eligible waits for nothing). `wall_now` anchors a record met here first.
  bool over(std::string_view name, const RestartInfo& info, Timestamp wall_now, Clock::SteadyTime steady_now);

 private:
  struct Anchor {
    std::uint32_t count = 0;  // the record's restart count: each restart by policy anchors anew
    Clock::SteadyTime ends;
  };
  std::mutex mu_;
  std::map<std::string, Anchor, std::less<>> anchors_;
};

}  // namespace corvane
