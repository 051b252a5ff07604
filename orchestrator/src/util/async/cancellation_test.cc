/*
 * Checks how cancellation spreads between tokens, how it ends waits and sleeps, and how the
 * underlying Event treats its waiters. The single-threaded cases go through run_all, which returns
 * only when its io_context has no work left, so a wait left pending would hang the test. The
 * cross-thread case uses a two-thread Runtime and a plain thread that cancels.
 */
#include "util/async/cancellation.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <thread>

#include "util/async/async_test_util.h"
#include "util/async/event.h"
#include "util/async/runtime.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

TEST(CancellationToken, ChildrenFollowTheirParentButNotTheOtherWay) {
  CancellationToken root;
  auto child = root.child();
  auto grandchild = child.child();
  auto sibling = root.child();

  // Going from the leaf up shows that nothing travels towards the root; child.cancel() below then
  // meets a grandchild already cancelled, where cancel() returns early.
  grandchild.cancel();
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());

  child.cancel();
  EXPECT_FALSE(sibling.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());

  auto copy = root;
  copy.cancel();
  EXPECT_TRUE(root.is_cancelled());
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(root.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancellationToken, CancelFromAnotherThreadWakesEveryWaiterAndEndsLoops) {
  Runtime rt({.io_threads = 2, .blocking_threads = 1});
  CancellationToken token;
  std::atomic<int> rounds{0};
  // Cancels only after three rounds, so the loop is known to have been running; run_many returns
  // once the loop and both waiters have ended.
  std::thread canceller([&] {
    while (rounds.load() < 3) std::this_thread::yield();
    token.cancel();
  });
  testing::run_many(rt.executor(), 3, [&](int id) -> asio::awaitable<void> {
    if (id == 0) {
      while (co_await sleep_for(1ms, token)) ++rounds;  // a loop that ends with the token
    } else {
      co_await token.cancelled();
    }
  });
  canceller.join();
  // Not an exact count: the loop may finish more rounds between the canceller's check and its
  // cancel().
  EXPECT_GE(rounds.load(), 3);
}

TEST(SleepFor, RunsOutOrEndsEarlyOnCancel) {
  testing::run_all([]() -> asio::awaitable<void> {
    CancellationToken token;
    EXPECT_TRUE(co_await sleep_for(1ms, token));

    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        [token]() -> asio::awaitable<void> {
          co_await testing::pause(2ms);
          token.cancel();
        },
        asio::detached);
    auto start = std::chrono::steady_clock::now();
    // The task above cancels after about 2ms, so an hour's sleep must return false early; the 10s
    // bound leaves room for a slow machine.
    EXPECT_FALSE(co_await sleep_for(std::chrono::hours(1), token));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // With a zero duration the timer could win a race, so the check before the wait is what
    // guarantees false.
    EXPECT_FALSE(co_await sleep_for(0ms, token)) << "an already cancelled token";
  }());
}

TEST(Event, WakesAllWaitersOnceAndACancelledWaitLeavesTheRest) {
  testing::run_all([]() -> asio::awaitable<void> {
    Event event;
    int woken = 0;
    bool gave_up = false;
    Event gave_up_done;
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 3; ++i) {
      asio::co_spawn(
          ex,
          [&, event]() -> asio::awaitable<void> {
            co_await event.wait();
            ++woken;
          },
          asio::detached);
    }
    asio::co_spawn(
        ex,
        [&, event]() -> asio::awaitable<void> {
          auto first = co_await (event.wait() || testing::pause(1ms));
          gave_up = first.index() == 1;
          gave_up_done.set();
        },
        asio::detached);
    // Holds back set() until the fourth waiter has timed out, so its cancelled wait comes while
    // the other three are still parked.
    co_await gave_up_done.wait();
    EXPECT_TRUE(gave_up);
    EXPECT_FALSE(event.is_set());
    EXPECT_TRUE(event.set());
    EXPECT_FALSE(event.set());
    co_await event.wait();  // already set: completes at once
    // Gives the woken coroutines their turn on this single thread before the count is read.
    co_await testing::yield();
    EXPECT_EQ(woken, 3);
  }());
}

}  // namespace
}  // namespace corvane::async
