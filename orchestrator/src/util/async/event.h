// Event: a flag that coroutines can wait for. Once set it stays set, and every wait, past or
// future, completes.
//
// Event is a shared handle: copies refer to one flag. Thread-safe. A wait that is itself
// cancelled (per-operation cancellation) ends with operation_aborted and leaves the flag alone.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace corvane::async {

class Event {
  struct State;

 public:
  Event();

  // Sets the flag and wakes every waiter; later calls do nothing. Returns true for the call
  // that set it.
  bool set() const;
  bool is_set() const;
  // Completes when the flag is set. Throws boost::system::system_error (operation_aborted) when
  // cancelled.
  boost::asio::awaitable<void> wait() const;

 private:
  static boost::asio::awaitable<void> wait_on(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace corvane::async
