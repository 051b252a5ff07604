#include "util/async/async_semaphore.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <vector>

#include "util/async/async_test_util.h"
#include "util/async/event.h"
#include "util/async/runtime.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// A cancellation that arrives before the grant aborts the waiter; one that arrives after it finds
// the permit already handed over. Either way the permit comes back in the end.
TEST(AsyncSemaphore, CancellationRacingTheGrantNeverLosesThePermit) {
  for (bool release_first : {false, true}) {
    SCOPED_TRACE(release_first ? "release, then cancel" : "cancel, then release");
    asio::io_context io;
    AsyncSemaphore sem(1);
    auto held = sem.try_acquire();
    ASSERT_TRUE(held);
    asio::cancellation_signal signal;
    std::optional<bool> granted;
    asio::co_spawn(
        io, sem.acquire(),
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, AsyncSemaphore::Permit permit) {
          granted = !e && permit.holds();
        }));
    io.poll();  // the waiter parks
    ASSERT_FALSE(granted);
    // Both steps run inside the context, so that the cancellation reaches the waiter at once.
    asio::post(io, [&] {
      if (release_first) {
        held->release();
        signal.emit(asio::cancellation_type::terminal);
      } else {
        signal.emit(asio::cancellation_type::terminal);
        EXPECT_EQ(sem.available(), 0u);
        held->release();
        EXPECT_EQ(sem.available(), 1u) << "the permit skipped the cancelled waiter";
      }
    });
    io.run();
    ASSERT_TRUE(granted);
    EXPECT_EQ(*granted, release_first);
    EXPECT_EQ(sem.available(), 1u);
  }
}

TEST(AsyncSemaphore, TimedOutWaiterLeavesTheQueueAndTheNextOneGetsThePermit) {
  auto order = testing::run_all([]() -> asio::awaitable<std::vector<int>> {
    AsyncSemaphore sem(1);
    std::vector<int> order;
    auto held = sem.try_acquire();
    Event gave_up;
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          auto first = co_await (sem.acquire() || testing::pause(2ms));
          order.push_back(first.index() == 0 ? 100 : 1);  // 1: gave up without a permit
          gave_up.set();
        },
        asio::detached);
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          auto permit = co_await sem.acquire();
          order.push_back(2);
        },
        asio::detached);
    co_await gave_up.wait();
    held->release();
    auto last = co_await sem.acquire();  // queued behind the second waiter, so after it
    EXPECT_EQ(sem.available(), 0u);
    co_return order;
  }());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(AsyncSemaphore, GrantsInArrivalOrderWithoutBarging) {
  auto order = testing::run_all([]() -> asio::awaitable<std::vector<int>> {
    AsyncSemaphore sem(2);
    std::vector<int> order;
    auto a = sem.try_acquire();
    auto b = sem.try_acquire();
    auto ex = co_await asio::this_coro::executor;
    for (int id = 0; id < 5; ++id) {
      asio::co_spawn(
          ex,
          [&, id]() -> asio::awaitable<void> {
            auto permit = co_await sem.acquire();
            order.push_back(id);
            co_await testing::yield();
          },
          asio::detached);
    }
    co_await testing::yield();  // all five park
    a->release();
    EXPECT_FALSE(sem.try_acquire()) << "a released permit passes to the oldest waiter";
    b->release();
    // Queued behind all five: holding both permits means the five are done.
    auto last1 = co_await sem.acquire();
    auto last2 = co_await sem.acquire();
    EXPECT_EQ(sem.available(), 0u);
    co_return order;
  }());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Many coroutines on four threads, some giving up on a zero timer: the bound holds and every
// permit comes back.
TEST(AsyncSemaphore, StressOnManyThreadsKeepsTheBound) {
  Runtime rt({.io_threads = 4, .blocking_threads = 1});
  AsyncSemaphore sem(3);
  std::atomic<int> in_flight{0}, peak{0}, gave_up{0};
  // Each coroutine on a strand of its own (it races with `||`), all on four threads.
  std::vector<asio::strand<Runtime::Executor>> strands;
  for (int i = 0; i < 16; ++i) strands.push_back(asio::make_strand(rt.executor()));
  testing::run_many_on(strands, [&](int id) -> asio::awaitable<void> {
    for (int round = 0; round < 60; ++round) {
      if ((id + round) % 4 == 0) {
        auto first = co_await (sem.acquire() || testing::pause(0ms));
        if (first.index() == 1) ++gave_up;
        continue;  // a permit won against the timer is dropped at once
      }
      auto permit = co_await sem.acquire();
      int now = ++in_flight;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      co_await testing::yield();
      --in_flight;
    }
  });
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(in_flight.load(), 0);
  EXPECT_EQ(sem.available(), 3u);
}

}  // namespace
}  // namespace corvane::async
