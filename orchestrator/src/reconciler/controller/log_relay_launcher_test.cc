#include "reconciler/controller/log_relay_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <set>
#include <string>

#include "reconciler/controller/service_controller.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::write_file;

void write_all(const UniqueFd& fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

int reap(pid_t pid) {
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(LaunchLogRelay, RelaysBothStreamsIntoTheirFilesUntilBothClose) {
  corvane::testing::TempDir dir;
  const fs::path logs = dir / "services" / "web";
  write_file(logs / "stderr.log", "from before\n");
  LogRelayRequest request{default_log_relay_program(), logs / "stdout.log", logs / "stderr.log", 8, 5};
  auto relay = launch_log_relay(request);
  ASSERT_TRUE(relay) << relay.error().to_string();

  // Both files exist as soon as the launch returns; the existing one is kept.
  EXPECT_EQ(read_file(logs / "stdout.log"), "");
  EXPECT_EQ(read_file(logs / "stderr.log"), "from before\n");
  // 18 bytes after filtering: one rotation, after the line that crosses the limit of 8
  write_all(relay->stdout_writer, "hello\r\nworld\nagain\n");
  write_all(relay->stderr_writer, "oops");
  // Once it has handled both (and waits for more), the relay leads its own group, holds only its
  // standard descriptors, the two read ends and its log files, and signals of a closed terminal
  // do not end it.
  for (int i = 0; i < 500 && read_file(logs / "stderr.log") != "oops"; ++i) ::usleep(10'000);
  ASSERT_TRUE(fs::exists(logs / "stdout.log.1"));
  EXPECT_EQ(::getpgid(relay->pid), relay->pid);
  std::set<std::string> fds;
  for (const auto& e : fs::directory_iterator(fmt::format("/proc/{}/fd", relay->pid))) {
    const int fd = std::stoi(e.path().filename());
    if (fd <= 4) {
      fds.insert(e.path().filename());
    } else {
      const fs::path target = fs::read_symlink(e.path());
      EXPECT_TRUE(target == logs / "stdout.log" || target == logs / "stderr.log") << target;
    }
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/fd/1", relay->pid)), "/dev/null");
  EXPECT_NE(::fcntl(relay->stdout_writer.get(), F_GETFD) & FD_CLOEXEC, 0);

  ::kill(relay->pid, SIGHUP);
  ::kill(relay->pid, SIGINT);
  relay->stdout_writer.reset();
  relay->stderr_writer.reset();
  const int status = reap(relay->pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(read_file(logs / "stdout.log.1"), "hello\nworld\n");
  EXPECT_EQ(read_file(logs / "stdout.log"), "again\n");
  EXPECT_EQ(read_file(logs / "stderr.log.1"), "from before\n");
  EXPECT_EQ(read_file(logs / "stderr.log"), "oops\n");
}

// The relay's warnings go to their own file, emptied first when it has grown too big; a link in
// its place is not followed (the warnings then go nowhere).
TEST(LaunchLogRelay, WarningsGoToTheirOwnBoundedFile) {
  corvane::testing::TempDir dir;
  const fs::path logs = dir / "services" / "web";
  const fs::path warnings = logs / "log-relay.log";
  struct Case {
    const char* what;
    std::string before;
    bool link;
    std::string target;
  } cases[] = {
      {"small file kept", "earlier warning\n", false, warnings.native()},
      {"big file emptied", std::string(kRelayWarningsLimit + 1, 'x'), false, warnings.native()},
      {"link not followed", "", true, "/dev/null"},
  };
  for (const Case& c : cases) {
    fs::remove_all(logs);
    fs::create_directories(logs);
    if (c.link) {
      write_file(dir / "elsewhere", "");
      fs::create_symlink(dir / "elsewhere", warnings);
    } else {
      write_file(warnings, c.before);
    }
    auto relay =
        launch_log_relay({default_log_relay_program(), logs / "stdout.log", logs / "stderr.log", 8, 5, warnings});
    ASSERT_TRUE(relay) << relay.error().to_string();
    EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/fd/2", relay->pid)), c.target) << c.what;
    relay->stdout_writer.reset();
    relay->stderr_writer.reset();
    reap(relay->pid);
    if (!c.link) {
      EXPECT_EQ(fs::file_size(warnings), c.before.size() > kRelayWarningsLimit ? 0 : c.before.size()) << c.what;
    }
  }
}

TEST(LaunchLogRelay, FailuresAreProcessErrors) {
  corvane::testing::TempDir dir;
  write_file(dir / "blocker", "a file, not a directory");
  auto blocked = launch_log_relay({default_log_relay_program(), dir / "blocker" / "stdout.log", dir / "stderr.log"});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(
      blocked.error().to_string(),
      fmt::format("Process error: Cannot create directory '{}': ENOTDIR: Not a directory", (dir / "blocker").native()));

  auto missing = launch_log_relay({dir / "no-relay", dir / "stdout.log", dir / "stderr.log"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().to_string(),
      fmt::format("Process error: Cannot start '{}': ENOENT: No such file or directory", (dir / "no-relay").native()));
}

}  // namespace
}  // namespace corvane
