// wait_or_timeout: waits for an operation at most a time limit, on any executor.
//
//   std::optional<T> r = co_await async::wait_or_timeout(operation(), limit);  // nullopt: too late
//   bool finished = co_await async::wait_or_timeout(void_operation(), limit);
//
// The operation and the timer race on a private strand of the caller's executor, and the caller
// resumes on its own executor. The awaitable operators (`||`, `&&`) run their branches as
// separate coroutines and cancel the loser from the winner's thread: on a multi-threaded executor
// without a strand the branches would run at the same time and the cancellation would race them.
// This is the one place that races a wait against a timer; code outside this module does not use
// the operators.
//
// At the limit the operation is cancelled (its pending wait completes with operation_aborted) and
// has ended when wait_or_timeout returns. An exception of the operation is rethrown. A limit at
// Duration::max() (or any deadline beyond the clock) never comes.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "util/duration.h"

namespace corvane::async {

template <class T>
using WaitResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {

// The operation's end as a value: `||` waits for the first branch to succeed, so an exception
// would otherwise be dropped in favour of the timer.
template <class T>
struct Ended {
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct Ended<void> {
  std::exception_ptr error;
};

// (results kept in locals: g++ 12 miscompiles a co_await inside an initializer)
template <class T>
boost::asio::awaitable<Ended<T>> ended(boost::asio::awaitable<T> operation) {
  Ended<T> end;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(operation);
    } else {
      T value = co_await std::move(operation);
      end.value.emplace(std::move(value));
    }
  } catch (...) {
    end.error = std::current_exception();
  }
  co_return end;
}

template <class T>
boost::asio::awaitable<WaitResult<T>> race_timer(boost::asio::awaitable<T> operation, Duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(limit);  // saturates: a deadline beyond the clock never comes
  // (the timer's end as a value: a timer cancelled because the operation ended first throws nothing)
  auto first =
      co_await (ended(std::move(operation)) || timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
  if (first.index() == 1) co_return WaitResult<T>{};
  Ended<T>& end = std::get<0>(first);
  if (end.error) std::rethrow_exception(end.error);
  if constexpr (std::is_void_v<T>) {
    co_return true;
  } else {
    co_return std::move(end.value);
  }
}

}  // namespace detail

template <class T>
boost::asio::awaitable<WaitResult<T>> wait_or_timeout(boost::asio::awaitable<T> operation, Duration limit) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, detail::race_timer(std::move(operation), limit),
                                           boost::asio::use_awaitable);
}

}  // namespace corvane::async
