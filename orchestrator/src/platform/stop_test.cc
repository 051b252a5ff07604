#include "platform/stop.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "platform/test_support.h"
#include "util/log.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using log::Level;
constexpr std::string_view kTarget = "corvane::reconciler::controller";

// Scripted operating system: every signal is recorded and answered by `answer`.
class FakeTable : public ProcessTable {
 public:
  std::optional<ProcessEntry> find(pid_t pid) const override {
    auto it = entries.find(pid);
    return it == entries.end() ? std::nullopt : std::optional(it->second);
  }
  Result<std::vector<ProcessEntry>> scan() const override {
    std::vector<ProcessEntry> all;
    for (const auto& [pid, entry] : entries) all.push_back(entry);
    return all;
  }
  ProcessLinks links(pid_t pid) const override {
    auto it = paths.find(pid);
    return it == paths.end() ? ProcessLinks{} : it->second;
  }
  std::map<pid_t, ProcessEntry> entries;
  std::map<pid_t, ProcessLinks> paths;
};

class FakeSockets : public SocketTable {
 public:
  std::expected<std::vector<SocketEntry>, std::string> sockets_on_port(std::uint16_t) const override {
    if (error) return std::unexpected(*error);
    return entries;
  }
  std::optional<std::string> error;
  std::vector<SocketEntry> entries;
};

class FakeEnv : public ProcessEnv {
 public:
  int send_signal(pid_t target, int signal) override {
    signals.emplace_back(target, signal);
    return answer(target, signal);
  }
  const ProcessTable& process_table() const override { return table; }
  const SocketTable& socket_table() const override { return sockets; }
  boost::asio::awaitable<std::optional<std::string>> ps_state(std::uint32_t) override {
    ++ps_runs;
    co_return ps;
  }
  int count(int signal) const {
    int n = 0;
    for (const auto& s : signals) n += s.second == signal;
    return n;
  }

  std::function<int(pid_t, int)> answer = [](pid_t, int) { return 0; };
  std::vector<std::pair<pid_t, int>> signals;
  FakeTable table;
  FakeSockets sockets;
  std::optional<std::string> ps;
  int ps_runs = 0;
};

constexpr std::uint32_t kPid = 4242;

StopRequest fast_request(Duration grace) {
  return {.service = "api", .pid = kPid, .grace = grace, .pause = 1ms};
}

TEST(GraceIterations, FollowsTheMillisecondCount) {
  struct Case {
    Duration grace;
    std::uint32_t n;
  } cases[] = {{0s, 1}, {499ms, 1}, {500ms, 1}, {999ms, 1}, {1s, 2},      {1700ms, 3},
               {5s, 10}, {30s, 60}, {-5s, 1},   {Duration::max(), UINT32_MAX}};
  for (const Case& c : cases) EXPECT_EQ(grace_iterations(c.grace), c.n) << c.grace.count();
}

TEST(StopProcess, GroupAlreadyGoneEndsAtOnce) {
  log::CaptureSink sink;
  FakeEnv env;
  env.answer = [](pid_t, int) { return ESRCH; };
  EXPECT_TRUE(testing::run_sync(stop_process(env, fast_request(5s))));
  EXPECT_TRUE(sink.contains(Level::Info, kTarget,
                            "Stopping service 'api' (PID 4242, PGID 4242) with timeout 5s"));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget, "Process group 4242 already dead"));
  EXPECT_EQ(env.signals, (std::vector<std::pair<pid_t, int>>{{-4242, SIGTERM}}));
}

TEST(StopProcess, LeaderEndingInTheThirdGraceIterationNeedsNoKill) {
  log::CaptureSink sink;
  FakeEnv env;
  int probes = 0;
  env.answer = [&](pid_t, int signal) { return signal == 0 && ++probes == 3 ? ESRCH : 0; };
  EXPECT_TRUE(testing::run_sync(stop_process(env, fast_request(1700ms))));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget, "Sent SIGTERM to process group 4242"));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget,
                            "Process group 4242 terminated gracefully after 3 iterations"));
  EXPECT_EQ(env.count(SIGKILL), 0);
  for (const auto& [target, signal] : env.signals) {
    EXPECT_EQ(target, signal == 0 ? 4242 : -4242);  // probes go to the leader, signals to the group
  }
}

TEST(StopProcess, UnsignallableGroupSucceedsAtTheFinalProbeWithoutKill) {
  log::CaptureSink sink;
  FakeEnv env;
  env.answer = [](pid_t, int) { return EPERM; };
  EXPECT_TRUE(testing::run_sync(stop_process(env, fast_request(1s))));
  EXPECT_TRUE(sink.contains(Level::Warn, kTarget,
                            "Failed to send SIGTERM to process group 4242: EPERM: Operation not "
                            "permitted"));
  EXPECT_EQ(env.count(0), 3);  // two grace iterations and the final probe
  EXPECT_EQ(env.count(SIGKILL), 0);
}

TEST(StopProcess, SurvivorFailsAfterTwentyKillIterations) {
  log::CaptureSink sink;
  FakeEnv env;
  env.answer = [](pid_t, int signal) { return signal == SIGKILL ? EPERM : 0; };
  env.table.entries[kPid] = {.pid = kPid, .state = 'D'};
  env.ps = "D";
  auto result = testing::run_sync(stop_process(env, fast_request(0s)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Service control error: Process 4242 failed to die after SIGKILL (10s timeout). "
            "Process may be in zombie/uninterruptible state.");
  EXPECT_TRUE(sink.contains(Level::Warn, kTarget,
                            "Process group 4242 did not terminate gracefully, sending SIGKILL"));
  EXPECT_TRUE(sink.contains(Level::Warn, kTarget,
                            "Failed to SIGKILL process group 4242: EPERM: Operation not permitted"));
  EXPECT_TRUE(sink.contains(Level::Warn, kTarget,
                            "Process 4242 survived SIGKILL after 10 seconds - may be in "
                            "zombie/uninterruptible state"));
  EXPECT_EQ(env.count(0), 1 + 1 + 20);
  EXPECT_EQ(env.ps_runs, 20);
}

TEST(StopProcess, ZombieTestAsksTheTableFirstThenPs) {
  struct Case {
    std::optional<char> table_state;
    std::optional<std::string> ps;
    bool zombie;
    int ps_runs;
  } cases[] = {
      {'Z', std::nullopt, true, 0}, {std::nullopt, "Z+", true, 1}, {'S', "Zs", true, 1},
      {'S', "S", false, 1},         {std::nullopt, std::nullopt, false, 1}, {'R', "", false, 1},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    if (c.table_state) env.table.entries[kPid] = {.pid = kPid, .state = *c.table_state};
    env.ps = c.ps;
    EXPECT_EQ(testing::run_sync(is_zombie(env, kPid)), c.zombie) << c.ps.value_or("-");
    EXPECT_EQ(env.ps_runs, c.ps_runs);
  }
}

TEST(StopProcess, ZombieAfterKillCountsAsDead) {
  log::CaptureSink sink;
  FakeEnv env;
  env.ps = "Z";
  EXPECT_TRUE(testing::run_sync(stop_process(env, fast_request(0s))));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget,
                            "Process 4242 is zombie (waiting to be reaped) - considered dead "
                            "(iteration 1)"));
}

TEST(StopProcess, GuardRefusesPidsThatMustNeverBeSignalled) {
  struct Case {
    std::uint32_t pid;
    std::string reason;
  } cases[] = {
      {0, "not a service process ID"},
      {1, "not a service process ID"},
      {2147483648u, "not a service process ID"},
      {UINT32_MAX, "not a service process ID"},
      {static_cast<std::uint32_t>(::getpid()), "it is the orchestrator's own process"},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    StopRequest request = fast_request(0s);
    request.pid = c.pid;
    auto result = testing::run_sync(stop_process(env, request));
    ASSERT_FALSE(result) << c.pid;
    EXPECT_EQ(result.error().kind(), CorvaneError::Kind::ServiceControl);
    EXPECT_EQ(result.error().message(), fmt::format("Refusing to signal PID {}: {}", c.pid, c.reason));
    EXPECT_TRUE(env.signals.empty());
  }
  if (::getpgrp() != ::getpid()) {
    EXPECT_EQ(check_pid_guard(static_cast<std::uint32_t>(::getpgrp())).error().message(),
              fmt::format("Refusing to signal PID {}: it is the orchestrator's own process group",
                          ::getpgrp()));
  }
  EXPECT_TRUE(check_pid_guard(2));
  EXPECT_TRUE(check_pid_guard(INT32_MAX));
}

TEST(StopProcess, ProcessWithAnotherStartTimeIsNeverSignalled) {
  Timestamp recorded = now_utc();
  struct Case {
    Duration offset;
    bool signalled;
  } cases[] = {{0s, true}, {1500ms, true}, {-1500ms, true}, {3s, false}, {-1h, false}};
  for (const Case& c : cases) {
    log::CaptureSink sink;
    FakeEnv env;
    env.answer = [](pid_t, int) { return ESRCH; };
    env.table.entries[kPid] = {.pid = kPid, .state = 'S', .started_at = recorded + c.offset};
    StopRequest request = fast_request(0s);
    request.started_at = recorded;
    EXPECT_TRUE(testing::run_sync(stop_process(env, request)));
    EXPECT_EQ(!env.signals.empty(), c.signalled) << c.offset.count();
    EXPECT_EQ(sink.contains_text("not signalling it"), !c.signalled);
  }
  // A leader that is no longer listed is not a reused PID: its group may still have members.
  FakeEnv env;
  env.answer = [](pid_t, int) { return ESRCH; };
  StopRequest request = fast_request(0s);
  request.started_at = recorded;
  EXPECT_TRUE(testing::run_sync(stop_process(env, request)));
  EXPECT_EQ(env.count(SIGTERM), 1);
}

// ---- Real processes ----

// Members of the group that are still running (zombies do not count).
int live_members(pid_t group) {
  int n = 0;
  auto table = LinuxProcessTable().scan();
  for (const ProcessEntry& e : table.value()) {
    n += e.process_group == group && e.alive();
  }
  return n;
}

// Stops `child` while a waiter reaps it, as the controller's child waiter does.
Status stop_with_reaper(SpawnedChild& child, Duration grace,
                        std::optional<Timestamp> started_at = std::nullopt) {
  boost::asio::io_context context;
  boost::asio::co_spawn(context, wait_for_exit(child.pid, child.pidfd.get()),
                        boost::asio::detached);
  LinuxProcessEnv env;
  StopRequest request{.service = "svc", .pid = static_cast<std::uint32_t>(child.pid),
                      .grace = grace, .started_at = started_at};
  return testing::run_sync(context, stop_process(env, request));
}

TEST(StopProcessReal, GroupWithGrandchildrenEndsOnSigterm) {
  log::CaptureSink sink;
  auto child = testing::spawn_shell("sleep 100 & sleep 100 & echo started; wait");
  ASSERT_EQ(testing::read_line(child), "started");
  EXPECT_EQ(live_members(child.pid), 3);
  EXPECT_TRUE(stop_with_reaper(child, 1s));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget,
                            fmt::format("Process group {} terminated gracefully after 1 iterations",
                                        child.pid)));
  EXPECT_FALSE(sink.contains_text("SIGKILL"));
  EXPECT_EQ(live_members(child.pid), 0);
}

TEST(StopProcessReal, SigtermIgnoringGroupTakesTheGracePlusOneProbe) {
  log::CaptureSink sink;
  auto child = testing::spawn_shell("trap '' TERM; sleep 100 & sleep 100 & echo started; wait");
  ASSERT_EQ(testing::read_line(child), "started");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_with_reaper(child, 0s));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 1s);  // one grace iteration and one kill iteration
  EXPECT_LT(elapsed, 1800ms);
  EXPECT_TRUE(sink.contains(Level::Warn, kTarget,
                            fmt::format("Process group {} did not terminate gracefully, sending SIGKILL",
                                        child.pid)));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget,
                            fmt::format("Process {} confirmed dead and reaped after SIGKILL "
                                        "(iteration 1)",
                                        child.pid)));
  EXPECT_EQ(live_members(child.pid), 0);
}

TEST(StopProcessReal, UnreapedZombieCountsAsDead) {
  log::CaptureSink sink;
  auto child = testing::spawn_shell("exit 0");
  LinuxProcessEnv env;
  StopRequest request{.service = "svc", .pid = static_cast<std::uint32_t>(child.pid), .grace = 0s};
  EXPECT_TRUE(testing::run_sync(stop_process(env, request)));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget,
                            fmt::format("Process {} is zombie (waiting to be reaped) - considered "
                                        "dead (iteration 1)",
                                        child.pid)));
  // ps sees the zombie too when the table is not asked.
  LinuxProcessEnv real;
  EXPECT_EQ(testing::run_sync(real.ps_state(static_cast<std::uint32_t>(child.pid))).value_or("")[0], 'Z');
  testing::kill_and_reap(child);
  EXPECT_EQ(testing::run_sync(real.ps_state(static_cast<std::uint32_t>(child.pid))), std::nullopt);
}

TEST(StopProcessReal, ReusedPidIsNeverSignalledButTheRecordedProcessIs) {
  auto child = testing::spawn_shell("exec sleep 30");
  Timestamp started = now_utc();
  LinuxProcessEnv env;
  StopRequest stale{.service = "svc", .pid = static_cast<std::uint32_t>(child.pid), .grace = 0s,
                    .started_at = started - 1h};
  EXPECT_TRUE(testing::run_sync(stop_process(env, stale)));
  EXPECT_EQ(::kill(child.pid, 0), 0);
  EXPECT_EQ(live_members(child.pid), 1);
  EXPECT_TRUE(stop_with_reaper(child, 0s, started));
  EXPECT_EQ(::kill(child.pid, 0), -1);
}

TEST(StopProcessReal, UnprivilegedCallerGetsEpermAndSendsNoKill) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  auto target = testing::spawn_shell("exec sleep 30");
  pid_t helper = ::fork();
  if (helper == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    log::CaptureSink sink;
    LinuxProcessEnv env;
    StopRequest request{.service = "svc", .pid = static_cast<std::uint32_t>(target.pid),
                        .grace = 0s};
    if (!testing::run_sync(stop_process(env, request))) _exit(11);
    if (!sink.contains(Level::Warn, kTarget,
                       fmt::format("Failed to send SIGTERM to process group {}: EPERM: Operation "
                                   "not permitted",
                                   target.pid))) {
      _exit(12);
    }
    _exit(sink.contains_text("SIGKILL") ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(live_members(target.pid), 1);
  testing::kill_and_reap(target);
}

TEST(StopProcessReal, ListenerInAnotherGroupIsStoppedAndItsPortReleased) {
  log::CaptureSink sink;
  auto listener = testing::spawn_python_listener();
  const std::uint16_t port = listener.port;
  LinuxProcessEnv env;
  auto owner = check_port_ownership(env.socket_table(), port);
  ASSERT_TRUE(owner && *owner);
  EXPECT_EQ(**owner, static_cast<std::uint32_t>(listener.child.pid));
  EXPECT_TRUE(stop_with_reaper(listener.child, 1s));
  EXPECT_TRUE(testing::run_sync(wait_for_port_release(env, port, 1s)));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget, fmt::format("Port {} successfully released", port)));
}

// ---- wait_for_port_release ----

TEST(WaitForPortRelease, HeldPortTimesOutNamingTheLimitAndTheOwner) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  auto port = ntohs(address.sin_port);
  LinuxProcessEnv env;

  for (Duration limit : {Duration(300ms), Duration(0s)}) {
    auto start = std::chrono::steady_clock::now();
    auto result = testing::run_sync(wait_for_port_release(env, port, limit));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              fmt::format("Operation timed out: Port {} not released after {} (still owned by PID {})",
                          port, format_duration_short(limit), ::getpid()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  }
  ::close(fd);
  EXPECT_TRUE(testing::run_sync(wait_for_port_release(env, port, 0s)));
}

TEST(WaitForPortRelease, UnreadableTableWarnsOnEveryCheckThenTimesOut) {
  log::CaptureSink sink;
  FakeEnv env;
  env.sockets.error = "table gone";
  auto result = testing::run_sync(wait_for_port_release(env, 8080, 250ms));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Operation timed out: Port 8080 release verification timed out after 250ms");
  int warnings = 0;
  for (const log::Event& e : sink.events()) {
    warnings += e.message ==
                "Error checking port 8080 ownership: Process error: Failed to get sockets: table gone";
  }
  EXPECT_GE(warnings, 3);
  EXPECT_LE(warnings, 5);
}

}  // namespace
}  // namespace corvane::platform
