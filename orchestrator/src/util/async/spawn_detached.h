// spawn_detached: starts a coroutine that nobody waits for (an accept loop, a connection, the wait
// for a child's exit). An exception that escapes it ends that task alone, never the process, and
// is written as one ERROR line under `log_target`: "{what} failed: {exception}", {exception} being
// its what() or "unknown exception" (boost::asio::detached would drop it without a word).
//
// `task` is an awaitable<void>, or a function object that gives one (kept alive while the task
// runs, as co_spawn keeps it). Thread-safe.
#pragma once

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::async {

// The exception's what(), or "unknown exception".
std::string exception_text(const std::exception_ptr& error);

// Writes the ERROR line of a detached task that `error` ended.
void log_escaped(std::string_view log_target, std::string_view what, const std::exception_ptr& error) noexcept;

template <class Executor, class Task>
void spawn_detached(const Executor& executor, Task&& task, std::string_view log_target, std::string what) {
  boost::asio::co_spawn(executor, std::forward<Task>(task),
                        [target = std::string(log_target), what = std::move(what)](std::exception_ptr error) {
                          if (error) log_escaped(target, what, error);
                        });
}

}  // namespace corvane::async
