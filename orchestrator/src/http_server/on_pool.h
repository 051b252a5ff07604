// on_pool: runs a function on an executor of blocking work and resumes the caller, with its
// result, on the caller's own executor (a strand stays a strand). The function must not throw.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace corvane::http_server {

template <class Work>
auto on_pool(boost::asio::any_io_executor pool, Work work) {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Work&>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [pool](auto handler, Work work) {
        auto home = asio::get_associated_executor(handler);
        asio::post(pool, [work = std::move(work), home, handler = std::move(handler)]() mutable {
          Result result = work();
          asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace corvane::http_server
