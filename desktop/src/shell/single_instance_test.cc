// One copy per user: two guards over one runtime directory, a socket left by a killed copy, and
// callers that do not follow the exchange.
#include "shell/single_instance.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

using testing::TempDir;

// A bare client without the exchange, so that a test can send anything or nothing. Gives -1 when
// the connection fails; otherwise the caller closes the descriptor.
int connect_to(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Serves callers on its own thread until `stop`, counting the shows.
struct Server {
  explicit Server(SingleInstance& guard) : guard(guard) {
    // Started in the constructor's body, when every member is initialised, so the thread never
    // sees `stop` or `shows` too early.
    thread = std::thread([this] {
      while (!stop) {
        if (this->guard.serve_one()) ++shows;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // The join comes before the members are destroyed, since the thread uses them. The guard is only
  // referenced and must outlive the Server.
  ~Server() {
    stop = true;
    thread.join();
  }
  SingleInstance& guard;
  std::atomic<bool> stop{false};
  std::atomic<int> shows{0};
  std::thread thread;
};

TEST(SingleInstance, ALaterCopyShowsTheFirst) {
  TempDir tmp;
  const auto dir = tmp / "run";
  auto first = SingleInstance::acquire(dir);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role(), SingleInstance::Role::First);
  struct stat s {};
  ASSERT_EQ(::stat((dir / "instance.sock").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);

  // acquire in a later copy blocks until it is answered, so the first copy has to be served from
  // another thread.
  Server server(*first);
  for (int i = 0; i < 2; ++i) {
    // flock belongs to the open file description, not to the process, so a second open of the lock
    // file conflicts here just as it would in another process.
    auto later = SingleInstance::acquire(dir);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->role(), SingleInstance::Role::Later);
    EXPECT_EQ(later->listen_fd(), -1);
  }
  // The answer is sent before serve_one returns and `shows` is raised, so the later copy can be
  // finished while the count is still one behind.
  EXPECT_TRUE(testing::eventually([&] { return server.shows == 2; }));
}

// The first instance is a temporary that dies inside the inner block: its destructor removes the
// socket file and its lock is released, which the second acquire relies on.
TEST(SingleInstance, TheFirstCopysEndFreesTheNextStart) {
  TempDir tmp;
  const auto dir = tmp / "run";
  { ASSERT_TRUE(SingleInstance::acquire(dir)); }
  EXPECT_FALSE(std::filesystem::exists(dir / "instance.sock"));
  auto again = SingleInstance::acquire(dir);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->role(), SingleInstance::Role::First);
}

TEST(SingleInstance, ASocketLeftByAKilledCopyDoesNotBlock) {
  TempDir tmp;
  const auto dir = tmp / "run";
  // A real process is needed, because SIGKILL runs no destructor: the socket file stays while the
  // kernel drops the lock.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto guard = SingleInstance::acquire(dir);
    if (!guard) ::_exit(1);
    ::pause();  // killed here, leaving its socket file behind
    ::_exit(0);
  }
  // The file appears at bind, after the lock was taken, so seeing it proves that the child holds
  // the lock.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(dir / "instance.sock"); }));
  ::kill(child, SIGKILL);
  int status = 0;
  // Reaping the child first makes sure that it has ended and its lock is gone before the next
  // acquire.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(std::filesystem::exists(dir / "instance.sock"));

  auto next = SingleInstance::acquire(dir);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role(), SingleInstance::Role::First);
}

TEST(SingleInstance, CallersThatDoNotFollowTheExchangeAreDropped) {
  TempDir tmp;
  auto first = SingleInstance::acquire(tmp / "run");
  ASSERT_TRUE(first);
  const auto socket_path = tmp / "run" / "instance.sock";
  EXPECT_FALSE(first->serve_one());  // nobody waiting

  // A caller that sends nothing is given up after the message time limit.
  const int silent = connect_to(socket_path);
  ASSERT_GE(silent, 0);
  // Blocks for kMessageTimeLimit, 500 ms, because the connection stays open and silent.
  EXPECT_FALSE(first->serve_one());
  ::close(silent);

  // A caller that floods is read no further than the limit, and gets no answer.
  const int flood = connect_to(socket_path);
  ASSERT_GE(flood, 0);
  const std::string junk(4096, 'x');
  ASSERT_EQ(::send(flood, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
  EXPECT_FALSE(first->serve_one());
  char byte;
  // Closing a socket with unread bytes can reach the client as an end (0) or as an error (-1);
  // both mean no answer.
  EXPECT_LE(::recv(flood, &byte, 1, 0), 0);
  ::close(flood);

  const int wrong = connect_to(socket_path);
  ASSERT_GE(wrong, 0);
  ASSERT_EQ(::send(wrong, "quit\n", 5, MSG_NOSIGNAL), 5);
  EXPECT_FALSE(first->serve_one());
  ::close(wrong);

  const int right = connect_to(socket_path);
  ASSERT_GE(right, 0);
  ASSERT_EQ(::send(right, "show\n", 5, MSG_NOSIGNAL), 5);
  EXPECT_TRUE(first->serve_one());
  char answer[8] = {};
  EXPECT_EQ(::recv(right, answer, sizeof(answer), 0), 3);
  EXPECT_STREQ(answer, "ok\n");
  ::close(right);
}

TEST(SingleInstance, ARuntimeDirectoryOpenToOthersIsNarrowedOrRefused) {
  TempDir tmp;
  const auto dir = tmp / "run";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  auto guard = SingleInstance::acquire(dir);
  ASSERT_TRUE(guard) << guard.error();
  struct stat s {};
  ASSERT_EQ(::stat(dir.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);

  const auto file = tmp / "file";
  testing::write_file(file, "");
  // A plain file in the directory's place already fails in the preparing step, before the check of
  // owner and mode.
  auto refused = SingleInstance::acquire(file);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot prepare the runtime directory " + file.native())) << refused.error();
}

TEST(SingleInstance, RuntimeDirectoryFromTheEnvironment) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before the first setenv, which may invalidate the pointer getenv gave.
  const std::string keep = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(instance_runtime_dir("com.qvz.corvane"), "/run/user/1000/com.qvz.corvane");
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(instance_runtime_dir("com.qvz.corvane"), "/tmp/com.qvz.corvane-" + std::to_string(::geteuid()));
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace corvane::desktop
