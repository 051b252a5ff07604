// The two clocks the system reads, behind one seam so that tests can step them:
//   wall()    UTC: the moments that records and answers show (a step of the system clock moves it);
//   steady()  monotonic: ages and deadlines, which a step of the wall clock does not move.
// Implementations are thread-safe; one value serves every caller.
#pragma once

#include <chrono>
#include <memory>

#include "util/time.h"

namespace corvane {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual Timestamp wall() const = 0;
  virtual SteadyTime steady() const = 0;

  // The system's clocks (now_utc() and std::chrono::steady_clock).
  static std::shared_ptr<const Clock> system();
};

}  // namespace corvane
