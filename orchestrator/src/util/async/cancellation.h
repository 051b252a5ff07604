// CancellationToken: the stop signal of loops and long tasks, and a sleep that a token ends early.
//
// A token is a shared handle: copies refer to one flag. cancel() sets it for good and wakes every
// cancelled() wait; a child token is cancelled with its parent (and its parent's ancestors) but
// can be cancelled alone. Thread-safe.
//
//   while (co_await sleep_for(interval, token)) { ... one round ... }
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "util/duration.h"

namespace corvane::async {

class CancellationToken {
  struct State;

 public:
  CancellationToken();  // a fresh token, not cancelled

  // Cancels this token and all its children; later calls do nothing.
  void cancel() const;
  bool is_cancelled() const;
  // Completes when the token is cancelled. Throws boost::system::system_error
  // (operation_aborted) when the wait itself is cancelled.
  boost::asio::awaitable<void> cancelled() const;
  // A new token cancelled together with this one; cancelled at once if this one is.
  CancellationToken child() const;

 private:
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Waits `duration` on the caller's executor: true when it ran out, false when `token` was
// cancelled first (or already was). Throws when the sleep itself is cancelled.
boost::asio::awaitable<bool> sleep_for(Duration duration, CancellationToken token);

}  // namespace corvane::async
