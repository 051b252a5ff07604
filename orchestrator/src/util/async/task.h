// TaskHandle: the handle of a detached task.
//
// spawn() starts a coroutine on an executor at once and returns its handle. The task runs to its
// own end whatever the handle's holders do: wait_for() gives up waiting at its limit and leaves the
// task running, and dropping the handle detaches it. abort() cancels the task's token; the task
// ends when it next looks at that token (sleep_for, cancelled(), is_cancelled()), so a task that
// ignores its token is never torn half way.
//
// The result (value or exception) is handed over once: the first join() or wait_for() that sees
// the task finished takes it, and a later one throws std::logic_error. Thread-safe.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <concepts>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "util/async/cancellation.h"
#include "util/async/event.h"
#include "util/async/wait_or_timeout.h"
#include "util/duration.h"

namespace corvane::async {

namespace detail {

[[noreturn]] void throw_result_taken();

template <class T>
struct TaskState {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  Event finished;
  CancellationToken token;
  std::mutex mu;
  std::optional<Stored> value;
  std::exception_ptr error;
  bool taken = false;

  T take() {
    std::lock_guard lock(mu);
    if (taken) throw_result_taken();
    taken = true;
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }
};

template <class T>
boost::asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, boost::asio::awaitable<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      std::lock_guard lock(state->mu);
      state->value.emplace(true);
    } else {
      T result = co_await std::move(task);
      std::lock_guard lock(state->mu);
      state->value.emplace(std::move(result));
    }
  } catch (...) {
    std::lock_guard lock(state->mu);
    state->error = std::current_exception();
  }
  state->finished.set();
}

// Keeps `fn` alive for as long as the coroutine it makes.
template <class F>
auto call_with_token(F fn, CancellationToken token) -> std::invoke_result_t<F&, CancellationToken> {
  co_return co_await fn(std::move(token));
}

}  // namespace detail

template <class T>
class TaskHandle {
 public:
  // What wait_for() gives: the result, or nothing at the limit (true/false for void tasks).
  using Waited = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

  TaskHandle() = default;  // no task; only assignment and validity are allowed
  bool valid() const { return state_ != nullptr; }

  bool is_finished() const { return state_->finished.is_set(); }
  // Waits for the end of the task, at most `limit`; the task goes on at the limit. Rethrows the
  // task's exception.
  boost::asio::awaitable<Waited> wait_for(Duration limit) const { return wait_for_in(state_, limit); }
  // Waits for the end of the task and gives its result; rethrows its exception.
  boost::asio::awaitable<T> join() const { return join_in(state_); }
  // Cancels the task's token.
  void abort() const { state_->token.cancel(); }
  const CancellationToken& token() const { return state_->token; }

 private:
  template <class U>
  friend TaskHandle<U> spawn(const boost::asio::any_io_executor&, boost::asio::awaitable<U>, CancellationToken);
  using State = detail::TaskState<T>;

  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static boost::asio::awaitable<Waited> wait_for_in(std::shared_ptr<State> state, Duration limit) {
    if (!state->finished.is_set()) {
      // (co_await kept out of conditions: g++ 12 miscompiles it there)
      bool finished = co_await wait_or_timeout(state->finished.wait(), limit);
      if (!finished) co_return Waited{};
    }
    if constexpr (std::is_void_v<T>) {
      state->take();
      co_return true;
    } else {
      co_return state->take();
    }
  }

  static boost::asio::awaitable<T> join_in(std::shared_ptr<State> state) {
    co_await state->finished.wait();
    co_return state->take();
  }

  std::shared_ptr<State> state_;
};

// Starts `task` on `executor`. `token` becomes the handle's token: pass the same token into the
// task so that abort() reaches it.
template <class T>
TaskHandle<T> spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task,
                    CancellationToken token = CancellationToken()) {
  auto state = std::make_shared<detail::TaskState<T>>();
  state->token = std::move(token);
  boost::asio::co_spawn(executor, detail::run_task<T>(state, std::move(task)), boost::asio::detached);
  return TaskHandle<T>(std::move(state));
}

// Starts `fn(token)` on `executor`, with a fresh token that the handle's abort() cancels.
template <class F>
requires std::invocable<F&, CancellationToken>
auto spawn(const boost::asio::any_io_executor& executor, F fn) {
  CancellationToken token;
  return spawn(executor, detail::call_with_token(std::move(fn), token), token);
}

}  // namespace corvane::async
