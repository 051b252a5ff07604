// CatchUpTicker: the schedule of the refresh loop and the LAN IP monitor. Ticks come at
// start + k x interval for k = 1, 2, ... (the tick at start itself is consumed: the first comes one
// interval after construction). A tick that is overdue, because the work of an earlier one took
// longer than an interval, completes at once: every missed tick is delivered, one after another,
// until the schedule has caught up. Used by one task at a time.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "util/async/cancellation.h"
#include "util/duration.h"

namespace corvane {

class CatchUpTicker {
 public:
  explicit CatchUpTicker(Duration interval) : interval_(interval), next_(Clock::now() + interval) {}

  // Waits for the next tick: true when it came, false when `token` was cancelled first (or is).
  boost::asio::awaitable<bool> next(const async::CancellationToken& token) {
    const Duration wait = std::max<Duration>(Duration::zero(), next_ - Clock::now());
    const bool ticked = co_await async::sleep_for(wait, token);
    if (!ticked || token.is_cancelled()) co_return false;
    next_ += interval_;
    co_return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  Duration interval_;
  Clock::time_point next_;
};

}  // namespace corvane
