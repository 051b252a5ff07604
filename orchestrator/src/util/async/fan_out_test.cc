/*
 * Runs fan_out with steps that record their start and end in a Counter and, in between, wait on an
 * Event or a short pause so that they can overlap. The counts are read once the run is over and
 * compared with the limit, and the results with the input order. The cases cover the limit,
 * several threads, a throwing step and a caller that gives up.
 */
#include "util/async/fan_out.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

std::vector<int> numbers(int n) {
  std::vector<int> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

struct Counter {
  std::atomic<int> in_flight{0}, peak{0}, started{0}, finished{0};
  void enter() {
    ++started;
    int now = ++in_flight;
    int seen = peak.load();
    // Raises peak to now unless a higher value is there. A failed exchange reloads seen: if now is
    // 3 and another thread has just stored 4, the loop ends and 4 stays.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() {
    --in_flight;
    ++finished;
  }
};

// Steps hold until `limit` run at once; an unbounded fan-out would start all twenty meanwhile.
TEST(FanOut, NeverRunsMoreThanTheLimitAndReachesIt) {
  for (std::size_t limit : {1u, 3u, 10u}) {
    SCOPED_TRACE(limit);
    Counter count;
    Event full;
    auto results = testing::run_all(fan_out(numbers(20), limit, [&](int item) -> asio::awaitable<int> {
      count.enter();
      // With limit 3, two steps park and the third opens the event for all. Later steps pass
      // straight through, since the event stays set. A fan-out that never reached the limit would
      // hang here.
      if (count.in_flight.load() == static_cast<int>(limit)) full.set();
      co_await full.wait();
      // Lets other ready steps run while this one still counts as in flight, so one step too many
      // would show in peak.
      co_await testing::yield();
      count.leave();
      co_return item * 2;
    }));
    EXPECT_EQ(count.peak.load(), static_cast<int>(limit));
    ASSERT_EQ(results.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i], i * 2);
  }
}

TEST(FanOut, KeepsInputOrderOnManyThreads) {
  Runtime rt({.io_threads = 4, .blocking_threads = 1});
  Counter count;
  auto results = testing::block_on(rt.executor(), fan_out(numbers(40), 4, [&](int item) -> asio::awaitable<int> {
                                     count.enter();
                                     // Pauses of 0, 1, 2, 0, ... ms let later items finish before
                                     // earlier ones.
                                     co_await testing::pause(std::chrono::milliseconds((item * 7) % 3));
                                     count.leave();
                                     co_return -item;
                                   }));
  // Only an upper bound: timing decides whether four steps really overlap.
  EXPECT_LE(count.peak.load(), 4);
  ASSERT_EQ(results.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(results[i], -i);
  EXPECT_TRUE(
      testing::run_all(fan_out(std::vector<int>{}, 3, [](int) -> asio::awaitable<int> { co_return 0; })).empty());
}

TEST(FanOut, AFailureStopsNewStepsAndIsRethrownAfterTheOthersEnd) {
  Counter count;
  EXPECT_THROW(testing::run_all(fan_out(numbers(20), 3,
                                        [&](int item) -> asio::awaitable<int> {
                                          count.enter();
                                          co_await testing::pause(1ms);
                                          count.leave();
                                          if (item == 4) throw std::runtime_error("step failed");
                                          co_return item;
                                        })),
               std::runtime_error);
  // Items 0 to 4 are five starts; the other two workers may have taken items 5 and 6 before item 4
  // throws, which makes seven.
  EXPECT_LE(count.started.load(), 4 + 3);
  EXPECT_EQ(count.in_flight.load(), 0) << "steps in flight ran to their end";
}

// A time limit around the fan-out ends the caller's wait: steps in flight finish, no new one starts.
TEST(FanOut, ACancelledCallerLeavesStepsInFlightToFinish) {
  Counter count;
  Event gate;
  auto first = testing::run_all([&]() -> asio::awaitable<std::size_t> {
    auto r = co_await (fan_out(numbers(10), 2,
                               [&](int item) -> asio::awaitable<int> {
                                 count.enter();
                                 co_await gate.wait();  // opened only once the caller has given up
                                 count.leave();
                                 co_return item;
                               }) ||
                       testing::pause(2ms));
    // Both workers are still parked with items 0 and 1. Once released they finish them, and their
    // next claim() finds the fan-out stopped.
    gate.set();
    co_return r.index();
  }());
  // Index 1 is the pause, the second operand of ||.
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(count.started.load(), 2);
  EXPECT_EQ(count.finished.load(), 2);
}

}  // namespace
}  // namespace corvane::async
