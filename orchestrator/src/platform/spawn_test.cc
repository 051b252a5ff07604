#include "platform/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "platform/process_env.h"
#include "platform/process_table.h"
#include "platform/test_support.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> open_fds(pid_t pid) {
  std::set<std::string> fds;
  for (const auto& e : fs::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    fds.insert(e.path().filename().string());
  }
  return fds;
}

std::string status_field(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  }
  return {};
}

// Every child, held or not, starts as the request says.
class SpawnEitherWay : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(HeldOrNot, SpawnEitherWay, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Held" : "AtOnce"; });

// spawn(), and for a held child release() right after it: the two roads to a running program.
// A held child whose release fails is reaped here.
Result<SpawnedChild> start(SpawnRequest request, bool held) {
  request.held = held;
  auto child = spawn(request);
  if (!child || !held) return child;
  if (Status released = release(*child); !released) {
    (void)testing::run_sync(wait_for_exit(child->pid, child->pidfd.get()));
    return fail(released.error());
  }
  EXPECT_FALSE(child->hold);
  return child;
}

TEST_P(SpawnEitherWay, ChildGetsItsOwnGroupDirectoryEnvironmentAndCleanDescriptorsAndSignals) {
  const bool held = GetParam();
  corvane::testing::TempDir dir;
  // State the child must not inherit: a descriptor without close-on-exec, SIGPIPE ignored,
  // a blocked signal.
  UniqueFd leaked(::open("/dev/null", O_RDONLY));
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

  UniqueFd err_file(::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "echo \"$FOO\"; pwd; echo oops >&2; exec sleep 30"};
  request.environment = std::vector<std::string>{"FOO=bar baz", "PATH=/usr/bin:/bin"};
  request.working_directory = dir.path();
  request.standard_output = OutputTarget::pipe();
  request.standard_error = OutputTarget::to_fd(err_file.get());
  auto child = start(request, held);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(child) << child.error().to_string();

  EXPECT_EQ(testing::read_line(*child), "bar baz");
  EXPECT_EQ(fs::path(testing::read_line(*child)), fs::canonical(dir.path()));
  // The shell has exec'd sleep once the stderr line is there.
  for (int i = 0; i < 200 && corvane::testing::read_file(dir / "err.txt").empty(); ++i) ::usleep(5000);
  ::usleep(20'000);
  EXPECT_EQ(corvane::testing::read_file(dir / "err.txt"), "oops\n");
  EXPECT_EQ(::getpgid(child->pid), child->pid);
  // sleep itself may hold a file for a moment while it starts (its locale, on a busy machine), so
  // its descriptors are read until they are the three for up to two seconds: one it inherited
  // stays for good.
  const std::set<std::string> standard{"0", "1", "2"};
  std::set<std::string> fds = open_fds(child->pid);
  for (int i = 0; i < 200 && fds != standard; ++i) {
    ::usleep(10'000);
    fds = open_fds(child->pid);
  }
  EXPECT_EQ(fds, standard);
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/fd/0", child->pid)), "/dev/null");
  unsigned long long ignored = std::stoull(status_field(child->pid, "SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(std::stoull(status_field(child->pid, "SigBlk"), nullptr, 16), 0u);
  EXPECT_NE(fcntl(child->stdout_reader.get(), F_GETFD) & FD_CLOEXEC, 0);

  ::kill(child->pid, SIGKILL);
  auto status = testing::run_sync(wait_for_exit(child->pid, child->pidfd.get()));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, -1);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(Spawn, WaitReapsOnlyTheChildItIsAskedAbout) {
  auto first = testing::spawn_shell("exit 3");
  auto second = testing::spawn_shell("exit 0");
  auto status = testing::run_sync(wait_for_exit(first.pid, first.pidfd.get()));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  EXPECT_FALSE(status->success());
  // The other child is still ours to reap.
  auto other = testing::run_sync(wait_for_exit(second.pid, second.pidfd.get()));
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->success());
}

TEST(Spawn, RunTimeDestroyedDuringAWaitLeavesThePidfdToItsOwner) {
  auto child = testing::spawn_shell("exec sleep 30");
  {
    boost::asio::io_context context;
    boost::asio::co_spawn(context, wait_for_exit(child.pid, child.pidfd.get()), boost::asio::detached);
    context.poll();  // the wait is now pending on the pidfd
  }
  EXPECT_GE(::fcntl(child.pidfd.get(), F_GETFD), 0);
  testing::kill_and_reap(child);
}

TEST_P(SpawnEitherWay, SearchPathAndOurOwnGroup) {
  SpawnRequest request;
  request.program = "sleep";
  request.arguments = {"30"};
  request.search_path = true;
  request.new_process_group = false;
  auto child = start(request, GetParam());
  ASSERT_TRUE(child) << child.error().to_string();
  EXPECT_EQ(::getpgid(child->pid), ::getpgrp());
  ::kill(child->pid, SIGKILL);
  EXPECT_TRUE(testing::run_sync(wait_for_exit(child->pid, child->pidfd.get())));
}

TEST_P(SpawnEitherWay, FailuresNameTheProgramAndTheError) {
  const bool held = GetParam();
  SpawnRequest missing;
  missing.program = "/nonexistent/prog";
  auto a = start(missing, held);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(),
            "Process error: Cannot start '/nonexistent/prog': ENOENT: No such file or directory");

  SpawnRequest bad_dir;
  bad_dir.program = "/bin/true";
  bad_dir.working_directory = "/nonexistent/dir";
  auto b = start(bad_dir, held);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), "Process error: Cannot start '/bin/true': ENOENT: No such file or directory");
}

// A held child is set up (its group, its directory) and waits; it runs its program only once
// released, and never when its hold is dropped, which is what happens to the hold when the
// caller's process dies. No other child keeps a hold open: not one spawned after it, held or not.
TEST(HeldSpawn, ProgramRunsOnlyOnceReleasedAndNeverWhenTheHoldIsDropped) {
  corvane::testing::TempDir dir;
  auto held_in = [&](const std::string& name) {
    fs::create_directories(dir / name);
    SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "echo ran > ran; exec sleep 30"};
    request.working_directory = dir / name;
    request.held = true;
    auto child = spawn(request);
    if (!child) throw std::runtime_error(child.error().to_string());
    return std::move(*child);
  };
  SpawnedChild dropped = held_in("dropped");
  SpawnedChild kept = held_in("kept");
  SpawnedChild later = testing::spawn_shell("exec sleep 30");  // not held: it only execs

  for (const SpawnedChild* child : {&dropped, &kept}) {
    ASSERT_TRUE(corvane::testing::eventually([&] {
      std::error_code ec;
      return fs::read_symlink(fmt::format("/proc/{}/cwd", child->pid), ec).filename() ==
             (child == &dropped ? "dropped" : "kept");
    }));
    EXPECT_EQ(::getpgid(child->pid), child->pid);
    EXPECT_NE(fcntl(child->hold.get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  ::usleep(100'000);
  EXPECT_FALSE(fs::exists(dir / "dropped/ran"));
  EXPECT_FALSE(fs::exists(dir / "kept/ran"));

  dropped.hold.reset();
  auto abandoned = testing::run_sync(wait_for_exit(dropped.pid, dropped.pidfd.get()));
  ASSERT_TRUE(abandoned);
  EXPECT_EQ(abandoned->code, kAbandonedExitCode);
  EXPECT_FALSE(fs::exists(dir / "dropped/ran"));

  ASSERT_TRUE(release(kept));
  EXPECT_TRUE(corvane::testing::eventually([&] { return fs::exists(dir / "kept/ran"); }));
  testing::kill_and_reap(kept);
  testing::kill_and_reap(later);
}

// The caller saves the PID of a held child in its marker as soon as spawn() returns, and a
// concurrent pass may judge that marker at once: by then the child must already lead its group,
// whether or not it has been scheduled since the fork.
TEST(HeldSpawn, TheChildLeadsItsGroupAsSoonAsSpawnReturns) {
  for (int round = 0; round < 50; ++round) {
    SpawnRequest request;
    request.program = "/bin/true";
    request.held = true;
    auto child = spawn(request);
    ASSERT_TRUE(child) << child.error().to_string();
    const pid_t group = ::getpgid(child->pid);
    testing::kill_and_reap(*child);
    ASSERT_EQ(group, child->pid) << "round " << round;
  }
}

// Puts `fd` at descriptor `target` of this process for the life of the object, and puts back
// what was there before.
class FdAt {
 public:
  FdAt(int fd, int target) : target_(target), saved_(::fcntl(target, F_DUPFD_CLOEXEC, 100)) {
    ::dup3(fd, target, O_CLOEXEC);
  }
  ~FdAt() {
    if (saved_ >= 0) {
      ::dup3(saved_, target_, O_CLOEXEC);
      ::close(saved_);
    } else {
      ::close(target_);
    }
  }

 private:
  int target_;
  int saved_;
};

TEST_P(SpawnEitherWay, PassesDescriptorsAtThreeFourFiveEvenWhenSourcesAreTargets) {
  const bool held = GetParam();
  int a[2], b[2], c[2];
  ASSERT_EQ(::pipe2(a, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(b, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(c, O_CLOEXEC), 0);
  UniqueFd readers[] = {UniqueFd(a[0]), UniqueFd(b[0]), UniqueFd(c[0])};
  for (int fd : {a[1], b[1], c[1]}) {
    // The write ends move to 5, 3 and 4 below; their first numbers must not be among those.
    ASSERT_GT(fd, 2);
  }
  UniqueFd high_a(::fcntl(a[1], F_DUPFD_CLOEXEC, 20)), high_b(::fcntl(b[1], F_DUPFD_CLOEXEC, 20)),
      high_c(::fcntl(c[1], F_DUPFD_CLOEXEC, 20));
  for (int fd : {a[1], b[1], c[1]}) ::close(fd);
  std::optional<SpawnedChild> child;
  {
    FdAt at5(high_a.get(), 5), at3(high_b.get(), 3), at4(high_c.get(), 4);
    high_a.reset();
    high_b.reset();
    high_c.reset();
    auto before = open_fds(::getpid());
    SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "echo one >&3; echo two >&4; echo three >&5; exec sleep 30"};
    request.inherited_fds = {5, 3, 4};
    auto spawned = start(request, held);
    ASSERT_TRUE(spawned) << spawned.error().to_string();
    child.emplace(std::move(*spawned));
    before.insert(std::to_string(child->pidfd.get()));
    EXPECT_EQ(open_fds(::getpid()), before);  // the copies made for the spawn are closed again
  }
  auto line = [](const UniqueFd& fd) {
    std::string text;
    char ch;
    while (::read(fd.get(), &ch, 1) == 1 && ch != '\n') text.push_back(ch);
    return text;
  };
  EXPECT_EQ(line(readers[0]), "one");
  EXPECT_EQ(line(readers[1]), "two");
  EXPECT_EQ(line(readers[2]), "three");
  // Nothing above the passed descriptors reaches the child. The shell keeps descriptors of its own
  // while it runs, until its exec of sleep has closed them.
  const std::set<std::string> expected{"0", "1", "2", "3", "4", "5"};
  EXPECT_TRUE(corvane::testing::eventually([&] { return open_fds(child->pid) == expected; }))
      << fmt::format("{}", fmt::join(open_fds(child->pid), " "));
  testing::kill_and_reap(*child);

  SpawnRequest bad;
  bad.program = "/bin/true";
  bad.inherited_fds = {-1};
  auto refused = spawn(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Process error: Cannot pass descriptor -1: EBADF: Bad file descriptor");
}

TEST(RunCaptured, CapturesOutputAndKillsAnOverrun) {
  auto ps = testing::run_sync(run_captured("ps", {"-p", std::to_string(::getpid()), "-o", "pid="}, 2s));
  ASSERT_TRUE(ps);
  EXPECT_TRUE(ps->status.success());
  EXPECT_EQ(std::stoi(ps->output), ::getpid());

  auto start = std::chrono::steady_clock::now();
  auto slow = testing::run_sync(run_captured("sleep", {"10"}, 100ms));
  EXPECT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  EXPECT_FALSE(testing::run_sync(run_captured("no-such-program-here", {}, 1s)));
}

}  // namespace
}  // namespace corvane::platform
