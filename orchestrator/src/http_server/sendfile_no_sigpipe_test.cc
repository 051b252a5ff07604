#include "http_server/sendfile_no_sigpipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace corvane::http_server {
namespace {

// The signals pending for this thread, and the ones it blocks.
sigset_t pending_set() {
  sigset_t set;
  sigemptyset(&set);
  ::sigpending(&set);
  return set;
}
sigset_t blocked_set() {
  sigset_t set;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &set);
  return set;
}
bool has_sigpipe(const sigset_t& set) { return sigismember(&set, SIGPIPE) == 1; }

// A file of some bytes, and a stream socket pair whose far end the test may close. SIGPIPE is at
// its default action, which would end the test if the call let one through.
class SendfileNoSigpipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction preset {};
    preset.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &preset, nullptr);
    char name[] = "/tmp/sendfile_no_sigpipe_XXXXXX";
    file_ = ::mkstemp(name);
    ASSERT_GE(file_, 0);
    ::unlink(name);
    const std::string bytes(kSize, 'x');
    ASSERT_EQ(::write(file_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
  }
  void TearDown() override {
    ::close(file_);
    if (pair_[0] >= 0) ::close(pair_[0]);
    if (pair_[1] >= 0) ::close(pair_[1]);
  }
  void close_peer() {
    ::close(pair_[1]);
    pair_[1] = -1;
  }

  static constexpr std::size_t kSize = 4096;
  int file_ = -1;
  int pair_[2] = {-1, -1};
};

TEST_F(SendfileNoSigpipeTest, SendsWholeAndTakesBackTheSignalOfAGonePeer) {
  off_t offset = 0;
  EXPECT_EQ(sendfile_no_sigpipe(pair_[0], file_, &offset, kSize), static_cast<ssize_t>(kSize));
  EXPECT_FALSE(has_sigpipe(pending_set()));

  close_peer();
  offset = 0;
  errno = 0;
  EXPECT_EQ(sendfile_no_sigpipe(pair_[0], file_, &offset, kSize), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_FALSE(has_sigpipe(pending_set()));
  EXPECT_FALSE(has_sigpipe(blocked_set()));  // the thread's mask is as it was
}

// A SIGPIPE that was pending before the call, blocked by the caller, is the caller's: it stays
// pending and blocked, while the one the call raised is taken back.
TEST_F(SendfileNoSigpipeTest, LeavesTheCallersPendingSignal) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous), 0);
  ASSERT_EQ(::pthread_kill(::pthread_self(), SIGPIPE), 0);
  ASSERT_TRUE(has_sigpipe(pending_set()));

  close_peer();
  off_t offset = 0;
  errno = 0;
  EXPECT_EQ(sendfile_no_sigpipe(pair_[0], file_, &offset, kSize), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_TRUE(has_sigpipe(pending_set()));
  EXPECT_TRUE(has_sigpipe(blocked_set()));

  const timespec none{0, 0};
  EXPECT_EQ(::sigtimedwait(&pipe_only, nullptr, &none), SIGPIPE);  // one only: signals do not queue
  EXPECT_FALSE(has_sigpipe(pending_set()));
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
}  // namespace corvane::http_server
