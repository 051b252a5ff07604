// The small shared cells of the Orchestrator: a loop-task slot, the loops' renewable cancellation
// token, the one-time restoration cell and the refresh failure count. Every cell is thread-safe on
// its own; each Orchestrator and each of its task copies share the same cells.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "util/async/async_mutex.h"
#include "util/async/cancellation.h"
#include "util/async/shown_task.h"
#include "util/async/task.h"

namespace corvane {

// The handle of one background loop. `mutex` is held from the test of the slot to its filling
// (start) and over the wait for the loop (stop); `task` is read and written only under it.
// `shown` shows `task` to readers that must not wait for that stop (the liveness check).
struct TaskSlot {
  async::AsyncMutex mutex;
  std::optional<async::TaskHandle<void>> task;
  async::ShownTask shown;
};

// The token that ends the refresh loop and the LAN IP monitor. Stop cancels it; the next start
// puts a fresh one in its place, so the loops it spawns run until the next stop.
class RenewableToken {
 public:
  async::CancellationToken current() const {
    std::lock_guard lock(mu_);
    return token_;
  }
  void cancel() const { current().cancel(); }
  // A fresh token when the current one was cancelled; gives the token that is current then.
  async::CancellationToken renew_if_cancelled() {
    std::lock_guard lock(mu_);
    if (token_.is_cancelled()) token_ = async::CancellationToken();
    return token_;
  }

 private:
  mutable std::mutex mu_;
  async::CancellationToken token_;
};

// Set once the first start has tried to restore the newest manifest. `mutex` makes concurrent
// starts wait for the first; `done` is set only after the attempt ran, so a start abandoned while
// it restores leaves the cell unset and the next start tries again.
struct RestoreOnce {
  async::AsyncMutex mutex;
  bool done = false;  // under `mutex`
};

// Consecutive failed refreshes of the refresh loop, saturating at the largest 32-bit value.
class FailureCount {
 public:
  std::uint32_t get() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  // Adds one (staying at the largest value) and gives the new count.
  std::uint32_t increment() {
    std::lock_guard lock(mu_);
    if (count_ < std::numeric_limits<std::uint32_t>::max()) ++count_;
    return count_;
  }
  // Sets the count to 0 and gives what it was.
  std::uint32_t reset() {
    std::lock_guard lock(mu_);
    return std::exchange(count_, 0);
  }

 private:
  mutable std::mutex mu_;
  std::uint32_t count_ = 0;
};

}  // namespace corvane
