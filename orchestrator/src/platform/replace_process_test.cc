#include "platform/replace_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace corvane::platform {
namespace {

// The new run sees none of the old run's descriptors above 2, though this one was open without
// close-on-exec; it keeps the process id.
TEST(ReplaceProcessTest, RunsTheProgramWithoutTheOldDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // no O_CLOEXEC: exec alone would pass it on
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string script = "[ \"$$\" = \"" + std::to_string(::getpid()) + "\" ] || exit 3; " +
                               "[ -e /proc/self/fd/" + std::to_string(fds[1]) + " ] && exit 4; exit 0";
    (void)replace_process("/bin/sh", {"sh", "-c", script});
    ::_exit(5);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReplaceProcessTest, AProgramThatCannotRunGivesItsError) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto r = replace_process("/nonexistent/corvane", {"corvane"});
    ::_exit(!r && r.error().to_string() ==
                        "Process error: Cannot run '/nonexistent/corvane': ENOENT: No such file or directory"
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvane::platform
