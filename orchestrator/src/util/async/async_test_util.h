// Helpers for the tests of the asynchronous core: run a coroutine to its end from a test body.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace corvane::async::testing {

// Runs `task` on `executor` and blocks the calling thread (not a thread of that executor) until it
// ends; rethrows its exception.
template <class T, class Executor>
T block_on(const Executor& executor, boost::asio::awaitable<T> task) {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::promise<Stored> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(
      executor,
      [&promise, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
        try {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise.set_value(true);
          } else {
            promise.set_value(co_await std::move(task));
          }
        } catch (...) {
          promise.set_exception(std::current_exception());
        }
      },
      [](std::exception_ptr) {});
  if constexpr (std::is_void_v<T>) {
    future.get();
  } else {
    return future.get();
  }
}

// Runs `task` on a one-thread io_context until the context has no work left (every task it
// spawned has ended too); gives the task's result.
template <class T>
T run_all(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Stored> out;
  std::exception_ptr error;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(task);
          out.emplace(true);
        } else {
          out.emplace(co_await std::move(task));
        }
      },
      [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
  if (!out) throw std::logic_error("task never ended");
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

// Spawns fn(i) on executors[i], for every i, and blocks until all have ended.
template <class Executor, class F>
void run_many_on(const std::vector<Executor>& executors, F fn) {
  std::latch left(static_cast<std::ptrdiff_t>(executors.size()));
  std::mutex mu;
  std::exception_ptr first;
  for (std::size_t i = 0; i < executors.size(); ++i) {
    boost::asio::co_spawn(executors[i], fn(static_cast<int>(i)), [&](std::exception_ptr e) {
      if (e) {
        std::lock_guard lock(mu);
        if (!first) first = e;
      }
      left.count_down();
    });
  }
  left.wait();
  if (first) std::rethrow_exception(first);
}

// Spawns fn(0) ... fn(n-1) on `executor` and blocks until all have ended; rethrows the first
// exception.
template <class Executor, class F>
void run_many(const Executor& executor, int n, F fn) {
  run_many_on(std::vector<Executor>(n, executor), std::move(fn));
}

inline boost::asio::awaitable<void> pause(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Lets every handler already queued on the executor run first.
inline boost::asio::awaitable<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

}  // namespace corvane::async::testing
