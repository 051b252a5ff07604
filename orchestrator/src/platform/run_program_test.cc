/*
 * Runs real shell scripts and small tools through run_program and checks the captured outputs, the
 * exit status and the errors. The harder cases are outputs too large for a pipe, a background
 * child that outlives the program, and a program that overruns its limit. Those tests leave a
 * sleeping process behind on purpose and learn its PID from what the script prints or writes.
 */
#include "platform/run_program.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

namespace corvane::platform {
namespace {

Result<ProgramRun> sh(const std::string& script) { return run_program("sh", {"-c", script}); }

TEST(RunProgram, GivesBothOutputsAndTheStatusOfArgumentsThatNoShellRead) {
  // Each argument reaches the program as it is: "$HOME" and ";" are not the caller's shell's.
  auto echoed = run_program("printf", {"%s|%s|", "$HOME", "a; b"});
  ASSERT_TRUE(echoed) << echoed.error().to_string();
  EXPECT_TRUE(echoed->status.success());
  EXPECT_EQ(echoed->standard_output, "$HOME|a; b|");
  EXPECT_EQ(echoed->standard_error, "");

  auto failed = sh("echo out; echo err >&2; exit 3");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status.code, 3);
  EXPECT_EQ(failed->standard_output, "out\n");
  EXPECT_EQ(failed->standard_error, "err\n");

  // The shell signals itself, so there is no exit code: code stays -1 and the signal is given
  // instead.
  auto killed = sh("kill -TERM $$");
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status.code, -1);
  EXPECT_EQ(killed->status.signal, SIGTERM);
}

TEST(RunProgram, OutputsLargerThanAPipeDoNotStallTheProgram) {
  // Both amounts exceed a pipe's usual 64 KiB, so the script could not finish if its outputs were
  // read only after its exit.
  auto big = sh("head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2");
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->status.success());
  EXPECT_EQ(big->standard_output.size(), 300000u);
  EXPECT_EQ(big->standard_error.size(), 200000u);
}

TEST(RunProgram, EndsWhenTheProgramExitsThoughABackgroundChildKeepsItsPipes) {
  const auto start = std::chrono::steady_clock::now();
  auto run = sh("sleep 120 & echo $!; exit 0");
  ASSERT_TRUE(run);
  // The sleeper holds the pipes for 120 s, so a run that waited for their end would miss this
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(run->status.success());
  const pid_t sleeper = std::stoi(run->standard_output);
  // A PID of 0 or -1 would turn the kill below into one of a whole group or of everything we may
  // signal.
  ASSERT_GT(sleeper, 1);
  ::kill(sleeper, SIGKILL);
}

TEST(RunProgram, AProgramThatIsNotFoundIsAnError) {
  auto missing = run_program("no-such-program-here", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "Process error: Cannot start 'no-such-program-here': ENOENT: No such file or directory");
}

// A program that hangs is ended at its limit with what it started, and the run fails.
TEST(RunProgram, AProgramPastItsTimeLimitIsKilledWithItsGroup) {
  corvane::testing::TempDir dir;
  const std::filesystem::path pid_file = dir / "sleeper.pid";
  // The wait keeps the shell running past the limit, and the sleeper shares its group.
  auto run = run_program("sh", {"-c", "sleep 300 & echo $! > '" + pid_file.native() + "'; wait"},
                         std::chrono::seconds(3));  // time enough for the script to start the sleeper
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().to_string(), "Operation timed out: 'sh' did not end within 3s and was killed");
  pid_t sleeper = 0;
  std::ifstream(pid_file) >> sleeper;
  ASSERT_GT(sleeper, 1);
  // Killed with the group: it is gone (or a zombie until its new parent reaps it).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto ended = [&] {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The stream fails when the file cannot be opened and also when the process vanishes before
    // the line is read; both mean it is gone.
    return !stat || text.find(") Z") != std::string::npos;
  };
  while (!ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ended());

  // A limit that is not reached changes nothing in the result.
  auto quick = run_program("sh", {"-c", "echo done"}, std::chrono::seconds(60));
  ASSERT_TRUE(quick) << quick.error().to_string();
  EXPECT_EQ(quick->standard_output, "done\n");
}

}  // namespace
}  // namespace corvane::platform
