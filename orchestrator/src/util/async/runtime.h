// Runtime: the process's asynchronous run time.
//
// - An io_context run by `io_threads` threads: timers, sockets, child waits and every coroutine.
// - The core executor, a strand on that context: the orchestrator's mutable state is touched only
//   from coroutines running on it.
// - A thread pool of `blocking_threads` threads for blocking work (files, SQLite, /proc scans,
//   transfers), reached through run_blocking().
// A wait with a time limit goes through wait_or_timeout (wait_or_timeout.h), which races on a
// strand of its own: the awaitable operators' branches otherwise run at once on several threads.
// The primitives of this module are safe on any executor.
// The threads start in the constructor and end in stop() or the destructor; handlers still
// queued then are destroyed without running. The constructor sets SIGPIPE to be ignored for the
// whole process, so a write to a closed socket or pipe fails with EPIPE instead of ending it, and
// raises the soft limit on open descriptors to the hard limit.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::async {

using BlockingExecutor = boost::asio::thread_pool::executor_type;

// Runs `fn()` on `pool` (the runtime's blocking pool, or any other executor of blocking work) and
// resumes the caller on its own executor (a strand stays a strand) with fn's result; an exception
// from fn is rethrown in the caller, never on the pool's thread. fn runs to its end even when the
// caller's wait is cancelled: blocking work cannot be interrupted.
template <class Pool, class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(Pool pool, F fn);

class Runtime {
 public:
  using Executor = boost::asio::io_context::executor_type;
  using CoreExecutor = boost::asio::strand<Executor>;

  struct Options {
    std::size_t io_threads = 4;
    std::size_t blocking_threads = 4;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Any thread of the io_context: for work that owns no shared state (the API, detached I/O).
  Executor executor() { return io_.get_executor(); }
  // The strand that owns the orchestrator's state.
  const CoreExecutor& core() const { return core_; }
  BlockingExecutor blocking() { return pool_.get_executor(); }
  boost::asio::io_context& context() { return io_; }

  template <class F>
  auto run_blocking(F fn) {
    return async::run_blocking(blocking(), std::move(fn));
  }

  // Stops the io_context, joins its threads, then the pool's. Idempotent; not from a runtime thread.
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<Executor> keep_running_;
  CoreExecutor core_;
  boost::asio::thread_pool pool_;
  std::vector<std::thread> threads_;
};

namespace detail {

// Completion of run_blocking: void(exception_ptr) or void(exception_ptr, optional<R>).
template <class R>
struct BlockingSignature {
  using type = void(std::exception_ptr, std::optional<R>);
};
template <>
struct BlockingSignature<void> {
  using type = void(std::exception_ptr);
};

// The caller's executor is held with tracked work until every copy of it on the pool thread is
// gone (the moved-from handler included), so the caller's io_context cannot run out of work and
// be torn down while the pool still holds, say, a strand's state.
template <class R, class Pool, class F, class Handler>
void run_on_pool(Pool pool, F fn, Handler handler) {
  auto tracked = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                     boost::asio::execution::outstanding_work.tracked);
  boost::asio::post(pool, [fn = std::move(fn), handler = std::optional<Handler>(std::move(handler)),
                           resume = std::optional(std::move(tracked))]() mutable {
    auto work = std::move(*resume);
    resume.reset();
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
      boost::asio::post(work, [handler = std::move(*handler), error]() mutable { std::move(handler)(error); });
    } else {
      std::optional<R> result;
      try {
        result.emplace(fn());
      } catch (...) {
        error = std::current_exception();
      }
      boost::asio::post(work, [handler = std::move(*handler), error, result = std::move(result)]() mutable {
        std::move(handler)(error, std::move(result));
      });
    }
    handler.reset();
  });
}

}  // namespace detail

template <class Pool, class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(Pool pool, F fn) {
  using R = std::invoke_result_t<F&>;
  using Signature = typename detail::BlockingSignature<R>::type;
  auto initiate = [](auto handler, Pool pool, F fn) {
    detail::run_on_pool<R>(pool, std::move(fn), std::move(handler));
  };
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Signature>(
        initiate, boost::asio::use_awaitable, pool, std::move(fn));
  } else {
    std::optional<R> result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Signature>(
        initiate, boost::asio::use_awaitable, pool, std::move(fn));
    co_return std::move(*result);
  }
}

}  // namespace corvane::async
