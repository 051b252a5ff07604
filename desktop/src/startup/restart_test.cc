#include "startup/restart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

struct Ended {
  pid_t pid;
  int status;
};

// Runs restart_now(program, argv) in a child whose standard error goes to `err`; gives its pid and
// exit status.
Ended restart_in_child(const std::filesystem::path& program, const std::vector<std::string>& argv,
                       const std::filesystem::path& err) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    restart_now(program, argv);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return {child, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(RestartTest, ReplacesTheProcessWithTheProgramAndItsArguments) {
  corvane::testing::TempDir tmp;
  const auto out = tmp / "out";
  // The new image sees the arguments, the same process id and the environment.
  ::setenv("CORVANE_RESTART_TEST", "kept", 1);
  const Ended ended = restart_in_child(
      "/bin/sh", {"sh", "-c", "echo \"$0 $$ $CORVANE_RESTART_TEST\" > \"$1\"; exit 7", "one", out.native()},
      tmp / "err");
  ::unsetenv("CORVANE_RESTART_TEST");
  EXPECT_EQ(ended.status, 7);
  EXPECT_EQ(corvane::testing::read_file(out), "one " + std::to_string(ended.pid) + " kept\n");
}

TEST(RestartTest, AProgramThatCannotRunEndsTheProcessWithStatusOne) {
  corvane::testing::TempDir tmp;
  const auto missing = tmp / "missing";
  EXPECT_EQ(restart_in_child(missing, {"corvane"}, tmp / "err").status, 1);
  EXPECT_EQ(corvane::testing::read_file(tmp / "err"),
            "❌ Failed to restart " + missing.native() + ": No such file or directory\n");
}

}  // namespace
}  // namespace corvane::desktop
