#include "util/async/wait_or_timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "util/async/async_test_util.h"
#include "util/async/event.h"
#include "util/async/runtime.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<std::string> after(Event gate, std::string value) {
  co_await gate.wait();
  co_return value;
}

asio::awaitable<int> throwing() {
  co_await testing::yield();
  throw std::runtime_error("broke");
}

// Counts how the operation ended: by itself, or cancelled at the limit.
asio::awaitable<void> counted(Event gate, std::atomic<int>& ended, std::atomic<int>& cancelled) {
  try {
    co_await gate.wait();
    ++ended;
  } catch (const boost::system::system_error&) {
    ++cancelled;
    throw;
  }
}

TEST(WaitOrTimeout, GivesTheResultOrNothingAtTheLimit) {
  Runtime rt({.io_threads = 4, .blocking_threads = 1});
  Event open;
  open.set();
  EXPECT_EQ(testing::block_on(rt.executor(), wait_or_timeout(after(open, "done"), 10s)), "done");
  EXPECT_EQ(testing::block_on(rt.executor(), wait_or_timeout(after(Event(), "never"), 20ms)), std::nullopt);
  EXPECT_THROW(testing::block_on(rt.executor(), wait_or_timeout(throwing(), 10s)), std::runtime_error);
}

// On a multi-threaded executor without a strand, many races that end at the limit: each
// operation is cancelled exactly once and has ended when the wait returns.
TEST(WaitOrTimeout, RacesAtTheLimitAreSafeOnAnyExecutor) {
  Runtime rt({.io_threads = 4, .blocking_threads = 1});
  std::atomic<int> ended = 0, cancelled = 0, finished = 0, timed_out = 0;
  Event never;
  testing::run_many(rt.executor(), 200, [&](int) -> asio::awaitable<void> {
    const bool done = co_await wait_or_timeout(counted(never, ended, cancelled), 1ms);
    ++(done ? finished : timed_out);
  });
  EXPECT_EQ(timed_out.load(), 200);
  EXPECT_EQ(cancelled.load(), 200);
  EXPECT_EQ(ended.load() + finished.load(), 0);
}

}  // namespace
}  // namespace corvane::async
