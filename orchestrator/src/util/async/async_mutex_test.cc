/*
 * Checks the mutex from two sides: the order in which queued coroutines are served, including one
 * that gives up, and exclusion when coroutines run on several threads. Both tests end by checking
 * that the lock is free again.
 */
#include "util/async/async_mutex.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <vector>

#include "util/async/async_test_util.h"
#include "util/async/event.h"
#include "util/async/runtime.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrderAndATimedOutOneNever) {
  auto order = testing::run_all([]() -> asio::awaitable<std::vector<int>> {
    AsyncMutex mutex;
    std::vector<int> order;
    auto held = co_await mutex.lock();
    Event gave_up;
    auto ex = co_await asio::this_coro::executor;
    for (int id = 0; id < 4; ++id) {
      asio::co_spawn(
          ex,
          [&, id]() -> asio::awaitable<void> {
            if (id == 1) {  // gives up while queued
              // The first operand to finish cancels the other. Index 0 would mean that the lock
              // was won, and the -1 would then break the expected order.
              auto first = co_await (mutex.lock() || testing::pause(2ms));
              if (first.index() == 0) order.push_back(-1);
              gave_up.set();
              co_return;
            }
            auto guard = co_await mutex.lock();
            order.push_back(id);
            co_await testing::pause(1ms);
          },
          asio::detached);
    }
    // The lock stays held until waiter 1 has given up, so its timeout has to win.
    co_await gave_up.wait();
    EXPECT_FALSE(mutex.try_lock());
    held.unlock();
    // Getting the lock here also means that the others have made their entries in `order`, which
    // they reach by reference.
    auto last = co_await mutex.lock();  // queued behind the others, so after them
    last.unlock();
    EXPECT_FALSE(mutex.is_locked());
    co_return order;
  }());
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));
}

// Eight coroutines on four threads, no strand: the mutex alone keeps a plain counter exact.
TEST(AsyncMutex, StressOnManyThreadsExcludes) {
  Runtime rt({.io_threads = 4, .blocking_threads = 1});
  AsyncMutex mutex;
  long counter = 0;
  int inside = 0;
  bool overlapped = false;
  testing::run_many(rt.executor(), 8, [&](int) -> asio::awaitable<void> {
    for (int round = 0; round < 150; ++round) {
      auto guard = co_await mutex.lock();
      if (++inside != 1) overlapped = true;
      // Reading, suspending and then writing would lose an update if two coroutines overlapped:
      // both could read 5 and write 6, and the total would fall short of 1200.
      long before = counter;
      co_await testing::yield();  // another thread could run here
      counter = before + 1;
      --inside;
    }
  });
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, 8 * 150);
  EXPECT_FALSE(mutex.is_locked());
}

}  // namespace
}  // namespace corvane::async
