/*
 * Keeps the flag and its waiters in one shared State. set() flips the flag and takes the waiters
 * under the mutex, then completes them after releasing it, so woken code never runs under that
 * lock.
 */
#include "util/async/event.h"

#include <boost/asio/use_awaitable.hpp>

#include <atomic>

#include "util/async/wait_list.h"

namespace corvane::async {

struct Event::State : detail::WaitOwner {
  std::atomic<bool> set{false};  // written under mu
};

Event::Event() : state_(std::make_shared<State>()) {}

bool Event::set() const {
  std::vector<std::shared_ptr<detail::Waiter>> woken;
  {
    std::lock_guard lock(state_->mu);
    if (state_->set.load()) return false;
    state_->set.store(true);
    woken = state_->waiters.take_all();
  }
  detail::complete_all(std::move(woken));
  return true;
}

bool Event::is_set() const { return state_->set.load(); }

boost::asio::awaitable<void> Event::wait() const { return wait_on(state_); }

boost::asio::awaitable<void> Event::wait_on(std::shared_ptr<State> state) {
  // Fetched before the call, which moves from state and evaluates its arguments in no fixed order.
  auto* raw = state.get();
  co_await detail::async_park(
      std::move(state), [raw] { return raw->set.load(); }, boost::asio::use_awaitable);
}

}  // namespace corvane::async
