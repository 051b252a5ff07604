/*
 * Checks exclusion per name, guard ownership and the freeing of entries, using size() to see which
 * names are still in the map. The tests run as coroutines under run_all, with Events and short
 * pauses fixing the order of the steps.
 */
#include "util/async/keyed_mutex.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <string>
#include <vector>

#include "util/async/async_test_util.h"
#include "util/async/event.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

TEST(KeyedMutex, OneNameExcludesOtherNamesDoNotWaitAndEntriesAreFreed) {
  testing::run_all([]() -> asio::awaitable<void> {
    KeyedMutex locks;
    std::vector<std::string> events;
    Event gave_up;
    auto api = co_await locks.lock("api");
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          auto guard = co_await locks.lock("api");
          events.push_back("api second");
        },
        asio::detached);
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          // The pause wins because "api" stays locked until this coroutine has given up; the
          // losing lock() is cancelled and must give back its place.
          auto first = co_await (locks.lock("api") || testing::pause(2ms));
          events.push_back(first.index() == 0 ? "timed-out waiter got the lock" : "api gave up");
          gave_up.set();
        },
        asio::detached);
    {
      auto other = co_await locks.lock("web");  // not held up by "api"
      events.push_back("web");
    }
    // Without this wait the check below could still count on a waiter that has not yet left.
    co_await gave_up.wait();
    // The holder and the remaining waiter share one entry; "web" was erased when its guard went
    // out of scope.
    EXPECT_EQ(locks.size(), 1u);
    api.unlock();
    // Grants follow arrival order, so "api second" is recorded before this resumes.
    co_await locks.lock("api");  // queued behind the second holder; dropped at once
    EXPECT_EQ(locks.size(), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"web", "api gave up", "api second"}));
  }());
}

TEST(KeyedMutex, MovedGuardUnlocksOnce) {
  testing::run_all([]() -> asio::awaitable<void> {
    KeyedMutex locks;
    auto a = co_await locks.lock("x");
    KeyedMutex::Guard b = std::move(a);
    EXPECT_FALSE(a.owns_lock());
    EXPECT_TRUE(b.owns_lock());
    // The move cleared a's owner, so this does nothing; had it released the lock, size() would be
    // 0 on the next line.
    a.unlock();
    EXPECT_EQ(locks.size(), 1u);
    b.unlock();
    EXPECT_EQ(locks.size(), 0u);
    auto again = co_await locks.lock("x");
    EXPECT_TRUE(again.owns_lock());
  }());
}

TEST(KeyedMutex, TryLockTakesOnlyAFreeName) {
  testing::run_all([]() -> asio::awaitable<void> {
    KeyedMutex locks;
    auto held = co_await locks.lock("x");
    EXPECT_FALSE(locks.try_lock("x"));
    EXPECT_EQ(locks.size(), 1u);  // the failed try leaves no entry behind
    std::optional<KeyedMutex::Guard> other = locks.try_lock("y");
    EXPECT_TRUE(other && other->owns_lock());
    // One name is released by unlock(), the other by the guard's destructor.
    held.unlock();
    other.reset();
    EXPECT_EQ(locks.size(), 0u);
    EXPECT_TRUE(locks.try_lock("x"));
  }());
}

}  // namespace
}  // namespace corvane::async
