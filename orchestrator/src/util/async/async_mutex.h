// AsyncMutex: a mutual-exclusion lock for coroutines, granted first come, first served.
//
// lock() suspends until the mutex is free and returns a Guard that unlocks when released or
// destroyed. The guard may be released on any thread. Cancellation-safe in the same way as
// AsyncSemaphore: a cancelled waiter leaves the queue and never holds the lock, and the lock is
// never lost. Not recursive: a holder that locks again waits for itself.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "util/async/async_semaphore.h"

namespace corvane::async {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;  // holds nothing
    bool owns_lock() const { return permit_.holds(); }
    void unlock() { permit_.release(); }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncSemaphore::Permit permit) : permit_(std::move(permit)) {}
    AsyncSemaphore::Permit permit_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Throws boost::system::system_error (operation_aborted) when cancelled.
  boost::asio::awaitable<Guard> lock();
  // The lock when it is free and nobody is queued; never waits.
  std::optional<Guard> try_lock();
  bool is_locked() const { return sem_.available() == 0; }

 private:
  static boost::asio::awaitable<Guard> wrap(boost::asio::awaitable<AsyncSemaphore::Permit> acquire);
  AsyncSemaphore sem_{1};
};

}  // namespace corvane::async
