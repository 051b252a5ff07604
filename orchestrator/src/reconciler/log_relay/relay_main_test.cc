// The relay as a real process, fed through real pipes on descriptors 3 and 4.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reconciler/log_relay/rotating_writer.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace corvane::log_relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::eventually;
using corvane::testing::read_file;
using corvane::testing::write_file;

std::string read_or_empty(const fs::path& path) { return fs::exists(path) ? read_file(path) : std::string(); }

// A relay started on two fresh pipes; its own standard error goes to relay-stderr.txt.
class Relay {
 public:
  // Started in `dir` (its messages file lies there too).
  Relay(const fs::path& dir, std::vector<std::string> arguments) : messages_(dir / "relay-stderr.txt") {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Above every target, so that no dup2 below overwrites a source.
    const int out_read = ::fcntl(out[0], F_DUPFD_CLOEXEC, 10);
    const int err_read = ::fcntl(err[0], F_DUPFD_CLOEXEC, 10);
    const int messages = ::open(messages_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, messages, 2);
    ::posix_spawn_file_actions_adddup2(&actions, out_read, 3);
    ::posix_spawn_file_actions_adddup2(&actions, err_read, 4);
    ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    arguments.insert(arguments.begin(), CORVANE_LOG_RELAY);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, CORVANE_LOG_RELAY, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    for (int fd : {out[0], err[0], out_read, err_read, messages}) ::close(fd);
    if (rc != 0) throw std::runtime_error("posix_spawn");
    stdout_writer_ = out[1];
    stderr_writer_ = err[1];
  }
  ~Relay() {
    close_stdout();
    close_stderr();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  void write_stdout(const std::string& bytes) { write_all(stdout_writer_, bytes); }
  void write_stderr(const std::string& bytes) { write_all(stderr_writer_, bytes); }
  void close_stdout() { close(stdout_writer_); }
  void close_stderr() { close(stderr_writer_); }
  pid_t pid() const { return pid_; }
  std::string messages() const { return read_file(messages_); }

  // Waits until the relay has read everything written to standard output so far.
  bool drained() const {
    return eventually([&] {
      int pending = 0;
      return ::ioctl(stdout_writer_, FIONREAD, &pending) == 0 && pending == 0;
    });
  }

  // The exit status, once the relay has exited.
  int wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) pid_ = 0;
    return status;
  }

 private:
  static void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("write to the relay failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  static void close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  fs::path messages_;
  pid_t pid_ = 0;
  int stdout_writer_ = -1;
  int stderr_writer_ = -1;
};

class RelayTest : public ::testing::Test {
 protected:
  fs::path out_log() const { return dir_ / "svc" / "stdout.log"; }
  fs::path err_log() const { return dir_ / "other" / "stderr.log"; }
  std::vector<std::string> arguments(const std::string& limit, const std::string& keep) const {
    return {"--size-limit", limit, "--keep", keep, out_log(), err_log()};
  }
  // Writes a marker to standard error and waits until it is in stderr.log: everything written to
  // standard output before the relay read the marker has then been handled.
  void barrier(Relay& relay) {
    ASSERT_TRUE(relay.drained());
    const std::string marker = "barrier " + std::to_string(++barriers_) + "\n";
    relay.write_stderr(marker);
    ASSERT_TRUE(eventually([&] { return read_or_empty(err_log()).ends_with(marker); }));
  }
  corvane::testing::TempDir dir_;
  int barriers_ = 0;
};

TEST_F(RelayTest, CopiesBothStreamsByteForByteAndExitsWhenBothHaveEnded) {
  // 3 MiB of mixed bytes, CRLF pairs included, in uneven writes; 1 MiB files.
  std::mt19937 random(11);
  std::string out(3 * 1024 * 1024 + 12345, ' ');
  for (char& c : out) {
    const unsigned r = random() % 64;
    c = r == 0 ? '\r' : r == 1 ? '\n' : static_cast<char>(random());
  }
  std::string expected;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) expected += out[i];
  }
  if (expected.back() != '\n') expected += '\n';

  Relay relay(dir_.path(), arguments("1048576", "5"));
  std::thread writer([&] {
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t n = std::min<std::size_t>(out.size() - at, 1 + random() % 100'000);
      relay.write_stdout(out.substr(at, n));
      at += n;
    }
    relay.close_stdout();
  });
  relay.write_stderr("warning: one\r\nwarning: two");
  writer.join();
  // The relay keeps serving standard error after standard output has ended, and ignores the
  // signals of a closed terminal.
  ::kill(relay.pid(), SIGHUP);
  ::kill(relay.pid(), SIGINT);
  ::kill(relay.pid(), SIGPIPE);
  relay.write_stderr("\nwarning: three");
  relay.close_stderr();
  const int status = relay.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string joined;
  for (int n = 3; n >= 1; --n) {
    // Each older file ends with the line that crossed the limit, whole.
    const std::string part = read_file(out_log().string() + "." + std::to_string(n));
    EXPECT_GE(part.size(), 1048576u) << n;
    EXPECT_LE(part.size(), 1048576u + RotatingWriter::kLineSlack) << n;
    EXPECT_EQ(part.back(), '\n') << n;
    EXPECT_EQ(part.find('\n', 1048576u - 1), part.size() - 1) << n;
    joined += part;
  }
  joined += read_file(out_log());
  EXPECT_TRUE(joined == expected) << joined.size() << " bytes, expected " << expected.size();
  EXPECT_FALSE(fs::exists(out_log().string() + ".4"));
  EXPECT_EQ(read_file(err_log()), "warning: one\nwarning: two\nwarning: three\n");
  EXPECT_EQ(relay.messages(), "");
}

TEST_F(RelayTest, CreatesBothFilesAtOnceAndAppendsToExistingOnes) {
  write_file(err_log(), "earlier run\n");
  Relay relay(dir_.path(), arguments("100", "5"));
  ASSERT_TRUE(eventually([&] { return fs::exists(out_log()); }));
  relay.write_stderr("again\n");
  relay.close_stdout();
  relay.close_stderr();
  EXPECT_EQ(relay.wait(), 0);
  EXPECT_EQ(read_file(out_log()), "");
  EXPECT_EQ(read_file(err_log()), "earlier run\nagain\n");
}

// The directory of stdout.log is replaced by a file: writing fails, the relay says so once, keeps
// reading, and writes again once the directory can be made.
TEST_F(RelayTest, KeepsReadingThroughWriteFailuresAndResumes) {
  Relay relay(dir_.path(), arguments("10", "5"));
  relay.write_stdout("012345678\n");  // fills stdout.log exactly
  ASSERT_TRUE(eventually([&] { return read_or_empty(out_log()).size() == 10; }));
  fs::remove_all(out_log().parent_path());
  write_file(out_log().parent_path(), "in the way");

  relay.write_stdout("abc\n");  // the rotation fails: dropped
  barrier(relay);
  relay.write_stdout("def\n");  // fails again, without a second message
  barrier(relay);
  const std::string warning = "Failed to write to stdout log: Not a directory\n";
  EXPECT_EQ(relay.messages(), warning);

  fs::remove(out_log().parent_path());
  relay.write_stdout("ghi\n");  // the very next block finds a new stdout.log
  ASSERT_TRUE(eventually([&] { return read_or_empty(out_log()) == "ghi\n"; }));
  EXPECT_EQ(fs::status(out_log().parent_path()).permissions(), fs::perms::owner_all);

  // After a success, a new failure is reported again.
  fs::remove_all(out_log().parent_path());
  write_file(out_log().parent_path(), "in the way");
  relay.write_stdout("stuvwx\nyz\n");  // the line that crosses the limit ends it, the rotation fails
  ASSERT_TRUE(eventually([&] { return relay.messages() == warning + warning; }));

  relay.close_stdout();
  relay.close_stderr();
  EXPECT_EQ(relay.wait(), 0);
}

TEST_F(RelayTest, WorksInTheRootDirectoryAndKeepsRelativeLogPaths) {
  Relay relay(dir_.path(), {"--", "svc/stdout.log", "other/stderr.log"});
  relay.write_stdout("out\n");
  ASSERT_TRUE(eventually([&] { return read_or_empty(out_log()) == "out\n"; }));
  EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(relay.pid()) / "cwd"), "/");
  relay.close_stdout();
  relay.close_stderr();
  EXPECT_EQ(relay.wait(), 0);
  EXPECT_TRUE(fs::exists(err_log()));
}

TEST_F(RelayTest, RefusesABadCommandLine) {
  const std::vector<std::vector<std::string>> bad = {
      {out_log()}, {"--size-limit", "0", out_log(), err_log()}, {"--size-limit", "ten", out_log(), err_log()},
      {"--keep"},  {"--verbose", out_log(), err_log()},
  };
  for (const auto& args : bad) {
    Relay relay(dir_.path(), args);
    const int status = relay.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0] << " " << status;
    EXPECT_TRUE(relay.messages().starts_with("corvane-log-relay: ")) << relay.messages();
  }
}

}  // namespace
}  // namespace corvane::log_relay
