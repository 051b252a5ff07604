/*
 * Builds the lock from a one-permit semaphore: a guard owns the permit, and the static wrap keeps
 * no `this`, so a waiting coroutine does not use the mutex object.
 */
#include "util/async/async_mutex.h"

namespace corvane::async {

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() { return wrap(sem_.acquire()); }

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::wrap(boost::asio::awaitable<AsyncSemaphore::Permit> acquire) {
  co_return Guard(co_await std::move(acquire));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  auto permit = sem_.try_acquire();
  if (!permit) return std::nullopt;
  return Guard(std::move(*permit));
}

}  // namespace corvane::async
