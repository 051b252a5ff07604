#include "util/async/runtime.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>

#include "util/async/async_test_util.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCallersStrand) {
  Runtime rt({.io_threads = 4, .blocking_threads = 2});
  const auto& core = rt.core();
  testing::block_on(core, [&]() -> asio::awaitable<void> {
    for (int round = 0; round < 20; ++round) {
      EXPECT_TRUE(core.running_in_this_thread());
      auto caller = std::this_thread::get_id();
      auto [id, on_core] = co_await rt.run_blocking(
          [&] { return std::pair(std::this_thread::get_id(), core.running_in_this_thread()); });
      EXPECT_NE(id, caller);
      EXPECT_FALSE(on_core);
      EXPECT_TRUE(core.running_in_this_thread()) << "resumed off the strand";
    }
  }());
}

TEST(RunBlocking, PropagatesExceptionsAndCarriesMoveOnlyAndVoidResults) {
  Runtime rt({.io_threads = 2, .blocking_threads = 1});
  testing::block_on(rt.core(), [&]() -> asio::awaitable<void> {
    auto owned = co_await rt.run_blocking([] { return std::make_unique<int>(5); });
    EXPECT_EQ(*owned, 5);
    int touched = 0;
    co_await rt.run_blocking([&] { touched = 1; });
    EXPECT_EQ(touched, 1);
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "disk gone");
    }
    EXPECT_TRUE(rt.core().running_in_this_thread());
  }());
}

// The core strand serialises coroutines spread over the io threads.
TEST(Runtime, CoreStrandSerialisesItsCoroutines) {
  Runtime rt({.io_threads = 4, .blocking_threads = 1});
  long state = 0;  // owned by the core
  testing::run_many(rt.core(), 8, [&](int) -> asio::awaitable<void> {
    for (int i = 0; i < 100; ++i) {
      ++state;
      co_await testing::yield();
      ++state;
      co_await rt.run_blocking([] {});
      ++state;
    }
  });
  EXPECT_EQ(state, 8 * 100 * 3);
  rt.stop();
  rt.stop();
}

// A host that never touched SIGPIPE: a write to a socket whose peer has gone fails with EPIPE once a
// run time exists, instead of ending the process.
TEST(Runtime, IgnoresSigpipeForItsHost) {
  struct sigaction preset {};
  preset.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &preset, nullptr);
  Runtime rt({.io_threads = 1, .blocking_threads = 1});
  struct sigaction now {};
  ::sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[1]);
  EXPECT_EQ(::write(pair[0], "x", 1), -1);  // without the run time's setting, SIGPIPE ends the test here
  EXPECT_EQ(errno, EPIPE);
  ::close(pair[0]);
}

}  // namespace
}  // namespace corvane::async
