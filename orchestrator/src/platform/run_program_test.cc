#include "platform/run_program.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

  auto killed = sh("kill -TERM $$");
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status.code, -1);
  EXPECT_EQ(killed->status.signal, SIGTERM);
}

TEST(RunProgram, OutputsLargerThanAPipeDoNotStallTheProgram) {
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
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(run->status.success());
  const pid_t sleeper = std::stoi(run->standard_output);
  ASSERT_GT(sleeper, 1);
  ::kill(sleeper, SIGKILL);
}

TEST(RunProgram, AProgramThatIsNotFoundIsAnError) {
  auto missing = run_program("no-such-program-here", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "Process error: Cannot start 'no-such-program-here': ENOENT: No such file or directory");
}

}  // namespace
}  // namespace corvane::platform
