/*
 * Passes a cancellation down a tree of shared states and wakes the coroutines waiting on each. The
 * event wakes waiters and answers is_cancelled(); the flag, guarded by the mutex, settles whether
 * cancel() or child() came first. sleep_for() races that event against a timer.
 */
#include "util/async/cancellation.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

#include "util/async/event.h"
#include "util/async/wait_or_timeout.h"

namespace corvane::async {

struct CancellationToken::State {
  Event event;
  std::mutex mu;
  bool cancelled = false;
  // Weak, so a parent doesn't keep dropped children alive.
  std::vector<std::weak_ptr<State>> children;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    children.swap(state_->children);
  }
  // Runs after the lock is released, so no state's mutex is held while waiters are woken or a
  // child locks its own.
  state_->event.set();
  for (auto& weak : children) {
    if (auto child = weak.lock()) CancellationToken(std::move(child)).cancel();
  }
}

bool CancellationToken::is_cancelled() const { return state_->event.is_set(); }

boost::asio::awaitable<void> CancellationToken::cancelled() const { return state_->event.wait(); }

CancellationToken CancellationToken::child() const {
  CancellationToken token;
  {
    std::lock_guard lock(state_->mu);
    // Checked under the lock that cancel() takes: a new child is either in the list cancel() swaps
    // out or sees the flag and is cancelled below.
    if (!state_->cancelled) {
      std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
      state_->children.push_back(token.state_);
      return token;
    }
  }
  token.cancel();
  return token;
}

boost::asio::awaitable<bool> sleep_for(Duration duration, CancellationToken token) {
  if (token.is_cancelled()) co_return false;
  const bool cancelled = co_await wait_or_timeout(token.cancelled(), duration);
  co_return !cancelled;
}

}  // namespace corvane::async
