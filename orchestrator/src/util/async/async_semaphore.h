// AsyncSemaphore: N permits handed out to asynchronous waiters in the order they asked.
//
// acquire() suspends until a permit is free and returns a Permit guard that gives the permit back
// when it is released or destroyed. Permits go to waiters strictly first come, first served: a
// released permit passes straight to the oldest waiter, and no caller overtakes a queued one.
// Cancellation-safe: a waiter whose acquire is cancelled (per-operation cancellation, such as the
// losing side of `||`) leaves the queue with operation_aborted and never holds a permit; a permit
// granted just before the cancellation arrives is returned by the guard the caller drops.
// Thread-safe; waiters may run on any executors. Completions are posted, never run inline.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace corvane::async {

class AsyncSemaphore {
  struct State;

 public:
  class Permit {
   public:
    Permit() = default;  // holds nothing
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }

    bool holds() const { return state_ != nullptr; }
    // Gives the permit back early; no-op on an empty guard.
    void release();

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit AsyncSemaphore(std::size_t permits);
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits for a permit. Throws boost::system::system_error (operation_aborted) when cancelled.
  boost::asio::awaitable<Permit> acquire();
  // A permit when one is free and nobody is queued; never waits.
  std::optional<Permit> try_acquire();
  // Free permits now.
  std::size_t available() const;

 private:
  static boost::asio::awaitable<Permit> acquire_from(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace corvane::async
