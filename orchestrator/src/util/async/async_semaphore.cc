/*
 * Hands out permits from a state block shared by the semaphore, its permits and its waiting
 * coroutines, so a permit can be returned after the semaphore object is gone. An acquire takes a
 * free permit or parks; a release passes its permit to a waiter, or raises the count when there is
 * none.
 */
#include "util/async/async_semaphore.h"

#include <boost/asio/use_awaitable.hpp>

#include "util/async/wait_list.h"

namespace corvane::async {

struct AsyncSemaphore::State : detail::WaitOwner {
  std::size_t available = 0;

  // Under mu: takes a permit when one is free and no one is ahead.
  bool take_locked() {
    if (available == 0 || !waiters.empty()) return false;
    --available;
    return true;
  }

  void give_back() {
    std::shared_ptr<detail::Waiter> next;
    {
      std::lock_guard lock(mu);
      // A hand-over leaves the count alone, so a newcomer still sees 0 and cannot overtake the
      // waiter. complete runs after mu is released, since resumed code may lock it again.
      next = waiters.pop();
      if (!next) ++available;
    }
    if (next) next->complete({});  // the permit passes to the oldest waiter
  }
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncSemaphore::Permit::release() {
  // Emptying state_ first makes a second release do nothing.
  if (auto state = std::move(state_)) state->give_back();
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<State>()) { state_->available = permits; }

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  return acquire_from(state_);  // the coroutine keeps the state, not `this`
}

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire_from(std::shared_ptr<State> state) {
  auto* raw = state.get();
  co_await detail::async_park(
      state, [raw] { return raw->take_locked(); }, boost::asio::use_awaitable);
  co_return Permit(std::move(state));
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(state_->mu);
  if (!state_->take_locked()) return std::nullopt;
  return Permit(state_);
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(state_->mu);
  return state_->available;
}

}  // namespace corvane::async
