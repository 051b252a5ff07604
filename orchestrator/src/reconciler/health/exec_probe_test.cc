#include "reconciler/health/exec_probe.h"

#include "platform/process_table.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "reconciler/health/test_runtime.h"
#include "util/async/task.h"
#include "testing/temp_dir.h"
#include "util/log.h"

namespace corvane::health {
namespace {

using namespace std::chrono_literals;

class ExecProbeTest : public ::testing::Test {
 protected:
  HealthStatus run(std::vector<std::string> command, std::int32_t expected = 0, Duration timeout = 5s) {
    return runtime_.run(check_exec("svc", std::move(command), expected, timeout));
  }
  testing::TestRuntime runtime_;
};

// True once no process of group `pgid` is left (reaped zombies of re-parented members are
// collected by init, so allow a moment).
// No member of the group runs any more (a zombie that nobody could reap yet has ended).
bool group_gone(pid_t pgid) {
  auto no_member_runs = [pgid] {
    const auto entries = platform::LinuxProcessTable().scan().value();
    for (const platform::ProcessEntry& e : entries) {
      if (e.process_group == pgid && e.alive()) return false;
    }
    return true;
  };
  for (int i = 0; i < 500; ++i) {
    if (no_member_runs()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST_F(ExecProbeTest, ExitCodes) {
  struct Case {
    std::vector<std::string> command;
    std::int32_t expected;
    HealthStatus want;
  } cases[] = {
      {{"true"}, 0, HealthStatus::healthy()},
      {{"false"}, 0, HealthStatus::unhealthy("Command exited with code 1 (expected 0)")},
      {{"false"}, 1, HealthStatus::healthy()},
      {{"sh", "-c", "exit 7"}, 0, HealthStatus::unhealthy("Command exited with code 7 (expected 0)")},
      {{"sh", "-c", "kill -9 $$"}, -1, HealthStatus::healthy()},  // a signal gives -1
      {{"sh", "-c", "kill -9 $$"}, 0, HealthStatus::unhealthy("Command exited with code -1 (expected 0)")},
      {{"/bin/sh", "-c", "test \"$1\" = 'a b'", "sh", "a b"}, 0, HealthStatus::healthy()},  // no splitting
      // Output goes to /dev/null: a command that prints plenty is judged by its exit code.
      {{"sh", "-c", "seq 1 100000; seq 1 100000 >&2"}, 0, HealthStatus::healthy()},
      {{}, 0, HealthStatus::unhealthy("No command configured")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.command, c.expected), c.want) << ::testing::PrintToString(c.command);
  }
}

TEST_F(ExecProbeTest, MissingProgramFailsAtOnce) {
  log::CaptureSink sink;
  for (Duration timeout : {Duration(5s), Duration(0)}) {
    HealthStatus status = run({"no-such-program-corvane"}, 0, timeout);
    EXPECT_EQ(status.kind(), HealthStatus::Kind::Unhealthy);
    EXPECT_TRUE(status.reason().starts_with("Command failed: ")) << status.reason();
    EXPECT_NE(status.reason().find("No such file or directory"), std::string::npos) << status.reason();
  }
  EXPECT_TRUE(sink.contains_text("Exec health check failed: command error command=[\"no-such-program-corvane\"]"));
}

TEST_F(ExecProbeTest, HangingCommandIsKilledWithItsGroupAtTheTimeout) {
  corvane::testing::TempDir dir;
  const auto pids = dir / "pids";
  log::CaptureSink sink;
  const auto start = std::chrono::steady_clock::now();
  // The shell records its PID, starts a background sleeper in its group, and waits.
  HealthStatus status = run({"sh", "-c", "echo $$ > " + pids.string() + "; sleep 60 & wait"}, 0, 700ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, HealthStatus::unhealthy("Command timed out"));
  EXPECT_GE(elapsed, 650ms);
  EXPECT_LT(elapsed, 10s);
  EXPECT_TRUE(sink.contains_text("Exec health check timed out command=[\"sh\", \"-c\""));
  EXPECT_TRUE(sink.contains_text("timeout_ms=700"));

  const pid_t shell = read_pid(pids);
  ASSERT_GT(shell, 0);
  EXPECT_EQ(::kill(shell, 0), -1);  // killed and reaped: not even a zombie is left
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(group_gone(shell));  // the background sleeper too
}

TEST_F(ExecProbeTest, ZeroTimeoutTimesOutARunningCommand) {
  EXPECT_EQ(run({"sleep", "30"}, 0, Duration(0)), HealthStatus::unhealthy("Command timed out"));
}

TEST_F(ExecProbeTest, AbandonedCheckLeavesNoProcess) {
  corvane::testing::TempDir dir;
  const auto pids = dir / "pids";
  {
    async::Runtime runtime(async::Runtime::Options{1, 1});
    auto handle = async::spawn(
        runtime.executor(), check_exec("svc", {"sh", "-c", "echo $$ > " + pids.string() + "; exec sleep 60"}, 0, 60s));
    ASSERT_GT(read_pid(pids), 0);
    runtime.stop();  // the waiting probe is destroyed unfinished
  }
  const pid_t shell = read_pid(pids);
  EXPECT_TRUE(group_gone(shell));  // killed; the stopped run time could not reap it
  int status = 0;
  EXPECT_EQ(::waitpid(shell, &status, 0), shell);
}

}  // namespace
}  // namespace corvane::health
