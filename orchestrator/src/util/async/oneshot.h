// A one-shot channel: one value sent once from a OneshotSender to a OneshotReceiver (such as a
// server's shutdown signal).
//
// receive() completes with the value, or with nullopt when the sender was dropped without
// sending. Both ends are move-only; they may live on different threads.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/async/event.h"

namespace corvane::async {

namespace detail {

template <class T>
struct OneshotState {
  Event ready;  // set by send or by dropping the sender
  std::mutex mu;
  std::optional<T> value;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Sends `value`; false when this sender already sent or was moved from.
  bool send(T value) {
    auto state = std::move(state_);
    if (!state) return false;
    {
      std::lock_guard lock(state->mu);
      state->value.emplace(std::move(value));
    }
    state->ready.set();
    return true;
  }

 private:
  void close() {
    if (auto state = std::move(state_)) state->ready.set();
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  // The sent value, or nullopt once the sender is gone without sending; the value is taken.
  boost::asio::awaitable<std::optional<T>> receive() { return receive_in(state_); }

 private:
  static boost::asio::awaitable<std::optional<T>> receive_in(std::shared_ptr<detail::OneshotState<T>> state) {
    co_await state->ready.wait();
    std::lock_guard lock(state->mu);
    co_return std::exchange(state->value, std::nullopt);
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace corvane::async
