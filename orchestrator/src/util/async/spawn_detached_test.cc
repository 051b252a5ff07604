#include "util/async/spawn_detached.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <stdexcept>

#include "util/log.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;

// An exception that escapes a detached task is one ERROR line naming the task, and the context
// runs on; a task that ends as it should writes nothing. A function object's captures live as
// long as its task.
TEST(SpawnDetached, AnEscapedExceptionIsOneErrorLineAndEndsOnlyItsTask) {
  log::CaptureSink logs;
  asio::io_context io;
  int after = 0;
  spawn_detached(
      io.get_executor(),
      []() -> asio::awaitable<void> {
        throw std::runtime_error("no more descriptors");
        co_return;
      }(),
      "corvane::test", "The accept loop of 127.0.0.1:7333");
  spawn_detached(
      io.get_executor(),
      []() -> asio::awaitable<void> {
        throw 42;
        co_return;
      }(),
      "corvane::test", "The wait for PID 12");
  spawn_detached(
      io.get_executor(),
      [&after, kept = std::string("kept")]() -> asio::awaitable<void> {
        after = static_cast<int>(kept.size());
        co_return;
      },
      "corvane::test", "A quiet task");
  io.run();
  EXPECT_EQ(after, 4);
  EXPECT_TRUE(logs.contains(log::Level::Error, "corvane::test",
                            "The accept loop of 127.0.0.1:7333 failed: no more descriptors"));
  EXPECT_TRUE(logs.contains(log::Level::Error, "corvane::test", "The wait for PID 12 failed: unknown exception"));
  EXPECT_FALSE(logs.contains_text("A quiet task"));
}

}  // namespace
}  // namespace corvane::async
