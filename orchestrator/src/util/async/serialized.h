// serialized: runs an awaitable on a private strand of the caller's executor and resumes the
// caller on its own executor.
//
// The awaitable operators (`||`, `&&`) run their branches as separate coroutines on the current
// executor and cancel the losers from the winner's thread. On a multi-threaded executor without a
// strand the branches then run at the same time and the cancellation races them. Primitives that
// race a wait against a timer wrap the race in serialized() so that callers may use any executor;
// callers that use the operators themselves should run on a strand (such as the core).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace corvane::async::detail {

template <class T>
boost::asio::awaitable<std::optional<T>> boxed(boost::asio::awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

template <class T>
boost::asio::awaitable<T> serialized(boost::asio::awaitable<T> task) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  if constexpr (std::is_void_v<T>) {
    co_await boost::asio::co_spawn(strand, std::move(task), boost::asio::use_awaitable);
  } else {
    // Boxed: co_spawn needs a default-constructible result.
    auto result = co_await boost::asio::co_spawn(strand, boxed(std::move(task)),
                                                 boost::asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace corvane::async::detail
