/*
 * Keeps parked waiters in arrival order; each leaves by pop(), remove() or take_all(), which the
 * owner calls under its mutex, and is completed after that mutex is released.
 */
#include "util/async/wait_list.h"

#include <algorithm>

namespace corvane::async::detail {

void WaitList::push(std::shared_ptr<Waiter> waiter) { waiters_.push_back(std::move(waiter)); }

std::shared_ptr<Waiter> WaitList::pop() {
  if (waiters_.empty()) return nullptr;
  auto front = std::move(waiters_.front());
  waiters_.pop_front();
  return front;
}

// The cancellation handler in park() completes the waiter only on true, so an earlier pop() keeps
// its grant.
bool WaitList::remove(const Waiter* waiter) {
  auto it =
      std::find_if(waiters_.begin(), waiters_.end(), [waiter](const auto& parked) { return parked.get() == waiter; });
  if (it == waiters_.end()) return false;
  waiters_.erase(it);
  return true;
}

std::vector<std::shared_ptr<Waiter>> WaitList::take_all() {
  std::vector<std::shared_ptr<Waiter>> all(std::make_move_iterator(waiters_.begin()),
                                           std::make_move_iterator(waiters_.end()));
  // The moves left null pointers behind, which pop() would otherwise hand out.
  waiters_.clear();
  return all;
}

void complete_all(std::vector<std::shared_ptr<Waiter>> waiters) {
  for (auto& waiter : waiters) waiter->complete({});
}

}  // namespace corvane::async::detail
