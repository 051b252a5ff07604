/*
 * Checks, on a Runtime with two I/O threads, that a task outlives a timed-out wait and a dropped
 * handle, that its result or exception reaches the waiter, and that abort() reaches its token.
 * Events hold tasks back where the order matters, so those checks do not depend on sleeps.
 */
#include "util/async/task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Both parameters are taken by value, so they live in the coroutine's frame; the caller opens the
// gate through its own copy.
asio::awaitable<std::string> gated(Event gate, std::string value) {
  co_await gate.wait();
  co_return value;
}

// A time limit ends the caller's wait, not the task: its result still arrives and is taken later.
TEST(TaskHandle, WaitForGivesUpAtTheLimitWhileTheTaskGoesOn) {
  Runtime rt({.io_threads = 2, .blocking_threads = 1});
  Event gate;
  auto task = spawn(rt.executor(), gated(gate, "started"));
  auto early = testing::block_on(rt.executor(), task.wait_for(20ms));
  EXPECT_FALSE(early);
  EXPECT_FALSE(task.is_finished());
  gate.set();
  EXPECT_EQ(testing::block_on(rt.executor(), task.join()), "started");
  EXPECT_TRUE(task.is_finished());
  // The join() above took the result, so take() finds `taken` set and throws.
  EXPECT_THROW(testing::block_on(rt.executor(), task.join()), std::logic_error);
}

TEST(TaskHandle, WaitForOnAFinishedTaskAndItsException) {
  Runtime rt({.io_threads = 2, .blocking_threads = 1});
  // A unique_ptr cannot be copied, so this also proves that the result is moved all the way from
  // the task to the waiter.
  auto ok =
      spawn(rt.executor(), []() -> asio::awaitable<std::unique_ptr<int>> { co_return std::make_unique<int>(7); }());
  auto failing = spawn(rt.executor(), []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine: the throw then happens inside the task,
    // not in the call that creates it.
    co_return;
  }());
  auto value = testing::block_on(rt.executor(), ok.wait_for(10s));
  ASSERT_TRUE(value);
  EXPECT_EQ(**value, 7);
  // Caught on the runtime's thread: the exception object stays on one thread.
  auto message = testing::block_on(rt.executor(), [&]() -> asio::awaitable<std::string> {
    try {
      co_await failing.wait_for(10s);
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  }());
  EXPECT_EQ(message, "boom");
}

TEST(TaskHandle, AbortCancelsTheTasksTokenAndDroppedHandlesDetach) {
  Runtime rt({.io_threads = 2, .blocking_threads = 1});
  auto loop = spawn(rt.executor(), [](CancellationToken token) -> asio::awaitable<int> {
    int rounds = 0;
    while (co_await sleep_for(1ms, token)) ++rounds;
    co_return rounds;
  });
  EXPECT_FALSE(testing::block_on(rt.executor(), loop.wait_for(5ms)));
  loop.abort();
  EXPECT_TRUE(loop.token().is_cancelled());
  // The number of rounds depends on timing; the point is that join() returns because the cancelled
  // token ended the loop.
  EXPECT_GE(testing::block_on(rt.executor(), loop.join()), 0);

  Event gate, ran;
  // The events are parameters, not captures: the lambda object is gone after this statement, while
  // the coroutine still uses them.
  spawn(rt.executor(), [](Event gate, Event ran) -> asio::awaitable<void> {
    co_await gate.wait();
    ran.set();
  }(gate, ran));  // handle dropped at once
  gate.set();
  testing::block_on(rt.executor(), ran.wait());
  EXPECT_TRUE(ran.is_set());
}

}  // namespace
}  // namespace corvane::async
