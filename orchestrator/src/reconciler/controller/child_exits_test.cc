#include "reconciler/controller/child_exits.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "platform/process_table.h"
#include "platform/test_support.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Reaps a shell that runs `script` and gives how it ended, as the step after its end asks.
std::optional<platform::ExitStatus> ended_as(const std::string& script) {
  boost::asio::io_context io;
  ChildExits exits;
  platform::SpawnedChild child = platform::testing::spawn_shell(script);
  const std::uint64_t ticks = platform::LinuxProcessTable().find(child.pid).value().start_ticks;
  exits.reap(io.get_executor(), child.pid, ticks, std::move(child.pidfd));
  const auto pid = static_cast<std::uint32_t>(child.pid);
  // Another start at the same PID (a reused one) is not this child.
  EXPECT_FALSE(platform::testing::run_sync(io, exits.take(pid, ticks + 1, 0s)));
  std::optional<platform::ExitStatus> status = platform::testing::run_sync(io, exits.take(pid, ticks, 60s));
  EXPECT_FALSE(platform::testing::run_sync(io, exits.take(pid, ticks, 0s))) << "handed out once";
  return status;
}

TEST(ChildExits, TellHowEachChildEndedOnce) {
  EXPECT_EQ(process_end_text(ended_as("exit 3")), "Process exited with code 3");
  EXPECT_EQ(process_end_text(ended_as("exit 0")), "Process exited with code 0");
  EXPECT_EQ(process_end_text(ended_as("kill -s KILL $$")), "Process was killed by signal 9 (SIGKILL)");
  EXPECT_EQ(process_end_text(ended_as("kill -s SEGV $$")), "Process was killed by signal 11 (SIGSEGV)");
  // A process this orchestrator did not start (an adopted one) has no known status.
  boost::asio::io_context io;
  ChildExits exits;
  EXPECT_FALSE(platform::testing::run_sync(io, exits.take(4242, 1, 60s))) << "no wait for a stranger";
  EXPECT_EQ(process_end_text(std::nullopt), "Process ended (exit status unknown)");
}

// The statuses nobody asks for (instances stopped on request) are bounded.
TEST(ChildExits, KeepsAtMostTheNewestStatuses) {
  boost::asio::io_context io;
  ChildExits exits;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> children;
  for (std::size_t i = 0; i < ChildExits::kKept + 2; ++i) {
    platform::SpawnedChild child = platform::testing::spawn_shell("exit 7");
    const std::uint64_t ticks = platform::LinuxProcessTable().find(child.pid).value().start_ticks;
    children.emplace_back(static_cast<std::uint32_t>(child.pid), ticks);
    exits.reap(io.get_executor(), child.pid, ticks, std::move(child.pidfd));
    io.run();  // reaped
    io.restart();
  }
  EXPECT_FALSE(platform::testing::run_sync(io, exits.take(children[0].first, children[0].second, 0s)));
  EXPECT_FALSE(platform::testing::run_sync(io, exits.take(children[1].first, children[1].second, 0s)));
  const auto& newest = children.back();
  std::optional<platform::ExitStatus> status =
      platform::testing::run_sync(io, exits.take(newest.first, newest.second, 0s));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);
}

}  // namespace
}  // namespace corvane
