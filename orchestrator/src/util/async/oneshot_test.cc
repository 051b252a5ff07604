/*
 * Checks that a receiver gets a value sent from another thread once, and gets nullopt when the
 * sender is dropped.
 */
#include "util/async/oneshot.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;

TEST(Oneshot, DeliversTheValueAcrossThreadsOnce) {
  Runtime rt({.io_threads = 2, .blocking_threads = 1});
  auto [tx, rx] = make_oneshot<std::string>();
  std::thread sender([tx = std::move(tx)]() mutable {
    EXPECT_TRUE(tx.send("shutdown"));
    // The first send moved state_ out, so this one finds it null.
    EXPECT_FALSE(tx.send("again"));
  });
  EXPECT_EQ(testing::block_on(rt.executor(), rx.receive()), "shutdown");
  sender.join();
  // The event is still set, so the wait ends at once with the emptied value.
  EXPECT_EQ(testing::block_on(rt.executor(), rx.receive()), std::nullopt) << "taken";
}

TEST(Oneshot, ADroppedSenderEndsTheWaitEmpty) {
  Runtime rt({.io_threads = 1, .blocking_threads = 1});
  auto [tx, rx] = make_oneshot<int>();
  { auto gone = std::move(tx); }
  EXPECT_EQ(testing::block_on(rt.executor(), rx.receive()), std::nullopt);
}

}  // namespace
}  // namespace corvane::async
