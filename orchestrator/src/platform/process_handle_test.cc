#include "platform/process_handle.h"

#include <poll.h>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using Outcome = ProcessHandle::Outcome;

// The real system, except that no pidfd can be opened.
class NoHandlesEnv : public LinuxProcessEnv {
 public:
  std::expected<UniqueFd, int> open_pidfd(pid_t) override { return std::unexpected(EMFILE); }
};

bool readable(const UniqueFd& fd, std::chrono::milliseconds wait) {
  pollfd p{fd.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 1 && (p.revents & POLLIN) != 0;
}

Timestamp started_at(pid_t pid) { return LinuxProcessTable().find(pid).value().started_at; }

TEST(ProcessHandle, HoldsTheRecordedProcessUntilItEnds) {
  LinuxProcessEnv env;
  SpawnedChild child = testing::spawn_shell("exec sleep 30");
  const auto pid = static_cast<std::uint32_t>(child.pid);
  ProcessHandle handle = open_process_handle(env, pid, started_at(child.pid));
  ASSERT_EQ(handle.outcome, Outcome::Open);
  EXPECT_FALSE(readable(handle.fd, 50ms));
  ::kill(child.pid, SIGKILL);
  EXPECT_TRUE(readable(handle.fd, 10000ms));
  testing::kill_and_reap(child);
  EXPECT_TRUE(readable(handle.fd, 0ms)) << "still readable once the process is reaped";
}

TEST(ProcessHandle, TellsAnEndedProcessAStrangerAndAFailedOpenApart) {
  SpawnedChild child = testing::spawn_shell("exec sleep 30");
  const Timestamp child_start = started_at(child.pid);
  SpawnedChild ended = testing::spawn_shell("exit 0");
  const auto ended_pid = static_cast<std::uint32_t>(ended.pid);
  testing::kill_and_reap(ended);

  LinuxProcessEnv env;
  // No such process any more.
  EXPECT_EQ(open_process_handle(env, ended_pid, child_start).outcome, Outcome::Gone);
  // A zombie has ended too.
  SpawnedChild zombie = testing::spawn_shell("exit 0");
  ASSERT_TRUE(readable(zombie.pidfd, 10000ms));
  EXPECT_EQ(open_process_handle(env, static_cast<std::uint32_t>(zombie.pid), child_start).outcome, Outcome::Gone);
  testing::kill_and_reap(zombie);
  // The recorded PID now names a process that started at another time (the record's process
  // ended and its PID was given again): the handle would hold the stranger, so none is kept.
  ProcessHandle stranger = open_process_handle(env, static_cast<std::uint32_t>(child.pid), child_start - 1h);
  EXPECT_EQ(stranger.outcome, Outcome::Other);
  EXPECT_FALSE(stranger.fd.valid());
  // No handle to be had.
  NoHandlesEnv no_handles;
  ProcessHandle failed = open_process_handle(no_handles, static_cast<std::uint32_t>(child.pid), child_start);
  EXPECT_EQ(failed.outcome, Outcome::Unavailable);
  EXPECT_EQ(failed.error, EMFILE);
  EXPECT_FALSE(failed.fd.valid());
  // PIDs that name no single process.
  EXPECT_EQ(open_process_handle(env, 0, child_start).outcome, Outcome::Unavailable);
  EXPECT_EQ(open_process_handle(env, 2147483648u, child_start).outcome, Outcome::Unavailable);
  testing::kill_and_reap(child);
}

}  // namespace
}  // namespace corvane::platform
