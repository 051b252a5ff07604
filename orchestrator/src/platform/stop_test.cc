/*
 * Tests the stop and the port wait first against a scripted system held in memory, then against
 * real shells, sleeps and listeners. In the scripted tests FakeEnv records each signal, lets the
 * on_signal hook change the process table and answers from what is left, so a test decides at
 * which probe a group ends. The real tests mostly run a waiter beside the stop, because a child
 * that nobody reaps stays a zombie. Log lines are part of what is checked, so a CaptureSink is set
 * up before the call under test. Two tests need root and are skipped without it.
 */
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
#include <filesystem>
#include <functional>
#include <map>

#include "platform/test_support.h"
#include "util/log.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using log::Level;
constexpr std::string_view kTarget = "corvane::reconciler::controller";

// Scripted operating system: a process table of entries that signals act on. Every signal is
// recorded; a group probe or signal finds the group's entries, and `on_signal` may change the
// table (end members, make zombies) or answer with an error number of its own.
class FakeTable : public ProcessTable {
 public:
  std::optional<ProcessEntry> find(pid_t pid) const override {
    auto it = entries.find(pid);
    return it == entries.end() ? std::nullopt : std::optional(it->second);
  }
  Result<std::vector<ProcessEntry>> scan() const override {
    // Only the scan fails; find() goes on answering, so a test can take away the group view and
    // still leave the leader readable.
    if (scan_fails) return fail(CorvaneError::process("no table"));
    std::vector<ProcessEntry> all;
    for (const auto& [pid, entry] : entries) all.push_back(entry);
    return all;
  }
  ProcessLinks links(pid_t pid) const override {
    // A PID without recorded paths gives empty links, which is how the tests present a process
    // whose links cannot be read.
    auto it = paths.find(pid);
    return it == paths.end() ? ProcessLinks{} : it->second;
  }
  std::string boot_id() const override { return boot; }
  bool has_group(pid_t group) const {
    for (const auto& [pid, entry] : entries) {
      if (entry.process_group == group) return true;
    }
    return false;
  }
  std::map<pid_t, ProcessEntry> entries;
  std::map<pid_t, ProcessLinks> paths;
  bool scan_fails = false;
  std::string boot = "boot-a";
};

// Ignores the query and gives the same entries for every port, or `error` when it is set.
class FakeSockets : public SocketTable {
 public:
  std::expected<std::vector<SocketEntry>, std::string> sockets(const SocketQuery&) const override {
    if (error) return std::unexpected(*error);
    return entries;
  }
  std::optional<std::string> error;
  std::vector<SocketEntry> entries;
};

// One number in the two types the code uses: unsigned in requests, pid_t as the key of the process
// table.
constexpr std::uint32_t kPid = 4242;
constexpr pid_t kLeader = 4242;
const std::filesystem::path kServiceDir = "/srv/corvane-test/services/api";

class FakeEnv : public ProcessEnv {
 public:
  // The hook runs before the lookup, so a change it makes already decides the answer to the same
  // signal. If it empties the table on SIGTERM, that SIGTERM itself returns ESRCH, as when a group
  // ends just before the signal arrives. An error number from the hook is returned at once,
  // without a lookup.
  int send_signal(pid_t target, int signal) override {
    signals.emplace_back(target, signal);
    if (on_signal) {
      if (int error = on_signal(target, signal)) return error;
    }
    // As with kill(), a negative target means a group: -4242 succeeds while any entry, zombies
    // included, has process group 4242. A positive target needs an entry under exactly that PID.
    bool found = target < 0 ? table.has_group(-target) : table.entries.contains(target);
    return found ? 0 : ESRCH;
  }
  const ProcessTable& process_table() const override { return table; }
  const SocketTable& socket_table() const override { return sockets; }
  // Counts its runs so that tests can tell whether the process table alone settled a question.
  boost::asio::awaitable<std::optional<std::string>> ps_state(std::uint32_t) override {
    ++ps_runs;
    co_return ps;
  }
  int count(int signal) const {
    int n = 0;
    for (const auto& s : signals) n += s.second == signal;
    return n;
  }
  // A running member of the leader's group; the leader works in the service's directory.
  void run(pid_t pid, char state = 'S') {
    // Assigning replaces an earlier entry, so run(4243, 'Z') turns a running member into a zombie.
    table.entries[pid] = {.pid = pid, .process_group = kLeader, .state = state};
    // Only the leader gets links, because identity is judged on the recorded PID; the other
    // members matter only through their group and state.
    if (pid == kLeader) table.paths[pid] = {kServiceDir, std::filesystem::path("/usr/bin/app")};
  }
  void end(pid_t pid) { table.entries.erase(pid); }
  void end_group() { table.entries.clear(); }

  // Called before each signal takes effect; a non-zero result is the signal's error number.
  std::function<int(pid_t, int)> on_signal;
  std::vector<std::pair<pid_t, int>> signals;
  FakeTable table;
  FakeSockets sockets;
  std::optional<std::string> ps;
  int ps_runs = 0;
};

// The 1 ms pause shortens the waiting but not the number of looks, which follows from `grace`: 5 s
// still means ten iterations, done in some ten milliseconds. The directory matches the one
// FakeEnv::run gives the leader, and no start time is recorded.
StopRequest fast_request(Duration grace) {
  return {.service = "api",
          .pid = kPid,
          .grace = grace,
          .own = {kServiceDir, "/srv/corvane-test/cache/services/api", std::nullopt},
          .pause = 1ms};
}

// The cases sit on both sides of each step: 999 ms still gives one iteration and 1 s gives two.
// The longest duration holds more half seconds than 32 bits can count and must end at the cap
// instead of wrapping to a small number.
TEST(GraceIterations, FollowsTheMillisecondCount) {
  struct Case {
    Duration grace;
    std::uint32_t n;
  } cases[] = {{0s, 1},     {499ms, 1}, {500ms, 1}, {999ms, 1}, {1s, 2},
               {1700ms, 3}, {5s, 10},   {30s, 60},  {-5s, 1},   {Duration::max(), UINT32_MAX}};
  for (const Case& c : cases) EXPECT_EQ(grace_iterations(c.grace), c.n) << c.grace.count();
}

TEST(StopProcess, GroupAlreadyGoneEndsAtOnce) {
  // Gone before the stop looks, or between the look and the SIGTERM.
  for (bool listed : {false, true}) {
    log::CaptureSink sink;
    FakeEnv env;
    if (listed) {
      env.run(kLeader);
      env.on_signal = [&](pid_t, int signal) {
        // The table is emptied before FakeEnv looks the group up, so this SIGTERM gets ESRCH
        // although the identity check found the leader a moment earlier.
        if (signal == SIGTERM) env.end_group();
        return 0;
      };
    }
    EXPECT_TRUE(testing::run_sync(stop_process(env, fast_request(5s))));
    EXPECT_TRUE(sink.contains(Level::Info, kTarget, "Stopping service 'api' (PID 4242, PGID 4242) with timeout 5s"));
    EXPECT_TRUE(sink.contains(Level::Debug, kTarget, "Process group 4242 already dead"));
    EXPECT_EQ(env.count(SIGKILL), 0);
    // Both routes log the same line, and the SIGTERM count tells them apart: an unlisted group is
    // settled before any real signal is sent, a listed one only by the answer to its SIGTERM.
    EXPECT_EQ(env.count(SIGTERM), listed ? 1 : 0);
  }
}

TEST(StopProcess, GroupEndingInTheThirdGraceIterationNeedsNoKill) {
  log::CaptureSink sink;
  FakeEnv env;
  env.run(kLeader);
  int probes = 0;
  env.on_signal = [&](pid_t, int signal) {
    // Each grace iteration sends one probe with signal 0, and 1700 ms allows three iterations.
    // Ending the group on the third probe therefore tests the last look before a SIGKILL would
    // follow.
    if (signal == 0 && ++probes == 3) env.end_group();
    return 0;
  };
  EXPECT_TRUE(testing::run_sync(stop_process(env, fast_request(1700ms))));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget, "Sent SIGTERM to process group 4242"));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget, "Process group 4242 terminated gracefully after 3 iterations"));
  EXPECT_EQ(env.count(SIGKILL), 0);
  // Probes are in this list too. While the scan works, group_state has no need to probe the leader
  // by itself, so each target is the negative group number.
  for (const auto& [target, signal] : env.signals) EXPECT_EQ(target, -4242);
}

TEST(StopProcess, MembersOutlivingTheirLeaderAreKilled) {
  struct Case {
    const char* what;
    bool leader_gone_before;  // a retry after the leader ended: only the member is left
    char member_after_kill;   // 'X': ended and reaped; 'Z': a zombie
    std::string line;
  } cases[] = {
      {"leader ends on SIGTERM", false, 'X', "Process 4242 confirmed dead and reaped after SIGKILL (iteration 1)"},
      {"leader ended before the stop", true, 'X', "Process 4242 confirmed dead and reaped after SIGKILL (iteration 1)"},
      {"member left a zombie", false, 'Z',
       "Process 4242 is zombie (waiting to be reaped) - considered dead (iteration 1)"},
  };
  for (const Case& c : cases) {
    log::CaptureSink sink;
    FakeEnv env;
    // Without an entry for the leader its PID counts as gone, and the stop goes ahead only because
    // group_state still finds 4243 running.
    if (!c.leader_gone_before) env.run(kLeader);
    env.run(4243);  // ignores SIGTERM
    env.on_signal = [&](pid_t, int signal) {
      // The leader goes on SIGTERM and the member stays. The 500 ms of grace allow a single look,
      // which finds 4243 running, so SIGKILL follows.
      if (signal == SIGTERM) env.end(kLeader);
      if (signal == SIGKILL && c.member_after_kill == 'X') env.end(4243);
      // The zombie keeps the group probe answering, so it takes the scan to show that nobody runs
      // any more. In the 'X' case above the probe itself returns ESRCH.
      if (signal == SIGKILL && c.member_after_kill == 'Z') env.run(4243, 'Z');
      return 0;
    };
    EXPECT_TRUE(testing::run_sync(stop_process(env, fast_request(500ms)))) << c.what;
    EXPECT_TRUE(sink.contains(Level::Warn, kTarget, "Process group 4242 did not terminate gracefully, sending SIGKILL"))
        << c.what;
    EXPECT_TRUE(sink.contains(Level::Debug, kTarget, c.line)) << c.what;
    EXPECT_EQ(env.count(SIGKILL), 1) << c.what;
  }
}

TEST(StopProcess, RefusedSignalsFailTheStop) {
  struct Case {
    int refused;
    std::string warning, error;
  } cases[] = {
      {SIGTERM, "Failed to send SIGTERM to process group 4242: EPERM: Operation not permitted",
       "Service control error: Failed to send SIGTERM to process group 4242: EPERM: Operation not "
       "permitted"},
      {SIGKILL, "Failed to SIGKILL process group 4242: EPERM: Operation not permitted",
       "Service control error: Failed to send SIGKILL to process group 4242: EPERM: Operation not "
       "permitted"},
  };
  for (const Case& c : cases) {
    log::CaptureSink sink;
    FakeEnv env;
    env.run(kLeader);
    // The leader stays in the table whichever signal is refused. In the SIGKILL case SIGTERM is
    // accepted without effect, the one grace iteration finds the leader running, and only then
    // does the refusal come.
    env.on_signal = [&](pid_t, int signal) { return signal == c.refused ? EPERM : 0; };
    auto result = testing::run_sync(stop_process(env, fast_request(0s)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_TRUE(sink.contains(Level::Warn, kTarget, c.warning));
    // A refused SIGTERM ends the stop at once; it does not go on to SIGKILL.
    EXPECT_EQ(env.count(SIGKILL), c.refused == SIGKILL ? 1 : 0);
  }
}

TEST(StopProcess, SurvivorFailsAfterTwentyKillIterations) {
  log::CaptureSink sink;
  FakeEnv env;
  // State 'D' is an uninterruptible sleep. With no hook set, both signals are accepted and change
  // nothing.
  env.run(kLeader, 'D');
  auto result = testing::run_sync(stop_process(env, fast_request(0s)));
  ASSERT_FALSE(result);
  // The ten seconds in the text are fixed wording, true for twenty pauses of 500 ms; here the
  // pauses add up to about 21 ms.
  EXPECT_EQ(result.error().to_string(),
            "Service control error: Process 4242 failed to die after SIGKILL (10s timeout). "
            "Process may be in zombie/uninterruptible state.");
  EXPECT_TRUE(sink.contains(Level::Warn, kTarget,
                            "Process 4242 survived SIGKILL after 10 seconds - may be in "
                            "zombie/uninterruptible state"));
  EXPECT_EQ(env.count(0), 1 + 20);  // one grace iteration, twenty kill iterations
  EXPECT_EQ(env.ps_runs, 0);        // the table scan shows every member's state
}

TEST(StopProcess, ZombieTestAsksTheTableFirstThenPs) {
  struct Case {
    std::optional<char> table_state;
    std::optional<std::string> ps;
    bool zombie;
    int ps_runs;
  } cases[] = {
      {'Z', std::nullopt, true, 0}, {std::nullopt, "Z+", true, 1},          {'S', "Zs", true, 1},
      {'S', "S", false, 1},         {std::nullopt, std::nullopt, false, 1}, {'R', "", false, 1},
  };
  // A zombie in the table settles the question without `ps`. A missing entry or another state
  // leaves it to `ps`, whose "Zs" outweighs an 'S' in the table, as the process may have ended in
  // between. No answer and an empty text both count as not a zombie.
  for (const Case& c : cases) {
    FakeEnv env;
    if (c.table_state) env.run(kLeader, *c.table_state);
    env.ps = c.ps;
    EXPECT_EQ(testing::run_sync(is_zombie(env, kPid)), c.zombie) << c.ps.value_or("-");
    EXPECT_EQ(env.ps_runs, c.ps_runs);
  }
}

TEST(StopProcess, WithoutATableTheLeaderStandsForItsGroup) {
  struct Case {
    bool listed;
    std::optional<std::string> ps;
    GroupState state;
  } cases[] = {
      {true, "S", GroupState::Running}, {true, "Z", GroupState::Zombies}, {false, std::nullopt, GroupState::Gone}};
  for (const Case& c : cases) {
    FakeEnv env;
    env.table.scan_fails = true;
    env.run(4243);  // a member keeps the group probe answering
    // The leader is listed as sleeping, so is_zombie goes on to `ps`, and the case's `ps` text
    // decides between Running and Zombies. Unlisted, the leader's own probe returns ESRCH and the
    // group counts as gone, although member 4243 still answers the group probe.
    if (c.listed) env.run(kLeader);
    env.ps = c.ps;
    EXPECT_EQ(testing::run_sync(group_state(env, kPid)), c.state) << c.ps.value_or("-");
  }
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
    // Not even a probe with signal 0 may go out: the guard comes before every look at the system.
    EXPECT_TRUE(env.signals.empty());
  }
  // When the test process leads its own group the two numbers are equal and the guard gives the
  // reason for the PID first, so the group's reason can be tested only when they differ.
  if (::getpgrp() != ::getpid()) {
    EXPECT_EQ(check_pid_guard(static_cast<std::uint32_t>(::getpgrp())).error().message(),
              fmt::format("Refusing to signal PID {}: it is the orchestrator's own process group", ::getpgrp()));
  }
  // Both ends of the accepted range. The guard judges the number alone, so no such process has to
  // exist.
  EXPECT_TRUE(check_pid_guard(2));
  EXPECT_TRUE(check_pid_guard(INT32_MAX));
}

TEST(StopProcess, OnlyTheServicesOwnProcessIsSignalled) {
  const Timestamp recorded = now_utc();
  const ProcessLinks ours{kServiceDir, std::filesystem::path("/usr/bin/app")};
  const ProcessLinks stranger{std::filesystem::path("/home/someone"), std::filesystem::path("/usr/bin/app")};
  // The service's directory outweighs a start time that is an hour off, but it does not help a
  // process outside the group that bears its PID. Where the directory differs or cannot be read,
  // the start time decides: 1.5 s off is still accepted, 3 s is not.
  struct Case {
    const char* what;
    ProcessLinks links;
    pid_t group;
    Duration started_offset;
    bool signalled;
  } cases[] = {
      {"ours, wall clock stepped an hour", ours, kLeader, 1h, true},
      {"working elsewhere, start time matches (a script that changed directory)", stranger, kLeader, 0s, true},
      {"a stranger given the PID, another start time", stranger, kLeader, 1h, false},
      {"ours by its directory but in another group", ours, 77, 0s, false},
      {"links unreadable, start time matches", {}, kLeader, 1500ms, true},
      {"links unreadable, another start time", {}, kLeader, 3s, false},
  };
  for (const Case& c : cases) {
    log::CaptureSink sink;
    FakeEnv env;
    env.table.entries[kLeader] = {
        .pid = kLeader, .process_group = c.group, .state = 'S', .started_at = recorded + c.started_offset};
    env.table.paths[kLeader] = c.links;
    env.on_signal = [&](pid_t, int signal) {
      if (signal == SIGTERM) env.end_group();
      return 0;
    };
    StopRequest request = fast_request(0s);
    request.own.started_at = recorded;
    EXPECT_TRUE(testing::run_sync(stop_process(env, request))) << c.what;
    // The stop succeeds in every case, so only the SIGTERM count and the warning show whether the
    // process was taken for the service's own.
    EXPECT_EQ(env.count(SIGTERM), c.signalled ? 1 : 0) << c.what;
    EXPECT_EQ(
        sink.contains(Level::Warn, kTarget, "PID 4242 is no longer a process of service 'api'; not signalling it"),
        !c.signalled)
        << c.what;
  }
}

// A stranger that took over the PID within the wall-clock tolerance of the recorded start: where
// the marker recorded the kernel's start, only that exact start (in the same boot) is the
// service's; a marker without it keeps the tolerance.
TEST(StopProcess, TheKernelsStartIsComparedExactlyWhereItWasRecorded) {
  const Timestamp recorded = now_utc();
  // Directory and program both differ from the service's in every case, so only the start can make
  // the process the service's own.
  const ProcessLinks stranger{std::filesystem::path("/home/someone"), std::filesystem::path("/usr/bin/other")};
  // Equal ticks in the same boot hold even when the wall clock is an hour off, while a start 150
  // ticks later is refused although its 1.5 s would pass the tolerance. The same ticks under
  // "boot-b" belong to another boot than the table's "boot-a"; an empty boot id does not count as
  // a mismatch.
  struct Case {
    const char* what;
    std::optional<KernelStart> kernel_start;  // as the marker recorded it
    std::uint64_t ticks;                      // of the process under the PID now
    Duration started_offset;
    bool signalled;
  } cases[] = {
      {"the recorded process", KernelStart{5000, "boot-a"}, 5000, 0s, true},
      {"the recorded process after a step of the wall clock", KernelStart{5000, "boot-a"}, 5000, 1h, true},
      {"a stranger started 1.5 s later", KernelStart{5000, "boot-a"}, 5150, 1500ms, false},
      {"a stranger started within the same tick of another boot", KernelStart{5000, "boot-b"}, 5000, 0s, false},
      {"the boot's id unknown when it was recorded", KernelStart{5000, ""}, 5000, 0s, true},
      {"a marker without the kernel's start, within the tolerance", std::nullopt, 5150, 1500ms, true},
      {"a marker without the kernel's start, beyond the tolerance", std::nullopt, 5300, 3s, false},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    env.table.entries[kLeader] = {.pid = kLeader,
                                  .process_group = kLeader,
                                  .state = 'S',
                                  .started_at = recorded + c.started_offset,
                                  .start_ticks = c.ticks};
    env.table.paths[kLeader] = stranger;
    env.on_signal = [&](pid_t, int signal) {
      if (signal == SIGTERM) env.end_group();
      return 0;
    };
    StopRequest request = fast_request(0s);
    request.own.started_at = recorded;
    request.own.kernel_start = c.kernel_start;
    // Asked directly before the stop, because the hook empties the table on SIGTERM and there
    // would be nothing left to identify afterwards.
    EXPECT_EQ(identify_process(env, kPid, request.own) == ProcessIdentity::Ours, c.signalled) << c.what;
    EXPECT_TRUE(testing::run_sync(stop_process(env, request))) << c.what;
    EXPECT_EQ(env.count(SIGTERM), c.signalled ? 1 : 0) << c.what;
  }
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

// The test's children work in the test's working directory, which stands for the service's.
OwnIdentity test_service(std::optional<Timestamp> started_at = std::nullopt) {
  // The cache path matches no process, which leaves the working directory and, where given, the
  // start time to identify the child.
  return {std::filesystem::current_path(), "/nonexistent/cache/services/svc", started_at};
}

StopRequest real_request(const SpawnedChild& child, Duration grace, OwnIdentity own = test_service()) {
  // The pause keeps its default, so every iteration in the tests below takes a real half second.
  return {.service = "svc", .pid = static_cast<std::uint32_t>(child.pid), .grace = grace, .own = std::move(own)};
}

// Stops `child` while a waiter reaps it, as the controller's child waiter does.
Status stop_with_reaper(SpawnedChild& child, Duration grace, OwnIdentity own = test_service()) {
  // Waiter and stop share one context, so the waiter gets its turn while the stop pauses. It reaps
  // only `child`; other members of the group are not children of this process. The context is
  // destroyed on return, while the pidfd stays with the caller's `child`.
  boost::asio::io_context context;
  boost::asio::co_spawn(context, wait_for_exit(child.pid, child.pidfd.get()), boost::asio::detached);
  LinuxProcessEnv env;
  return testing::run_sync(context, stop_process(env, real_request(child, grace, std::move(own))));
}

TEST(StopProcessReal, GroupWithGrandchildrenEndsOnSigterm) {
  log::CaptureSink sink;
  auto child = testing::spawn_shell("sleep 100 & sleep 100 & echo started; wait");
  ASSERT_EQ(testing::read_line(child), "started");
  // The shell prints its line after starting both sleeps, so once it is read the group has its
  // three members: the shell and two sleeps.
  EXPECT_EQ(live_members(child.pid), 3);
  EXPECT_TRUE(stop_with_reaper(child, 1s));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget,
                            fmt::format("Process group {} terminated gracefully after 1 iterations", child.pid)));
  EXPECT_FALSE(sink.contains_text("SIGKILL"));
  EXPECT_EQ(live_members(child.pid), 0);
}

TEST(StopProcessReal, SigtermIgnoringGroupTakesTheGracePlusOneProbe) {
  log::CaptureSink sink;
  // An ignored signal stays ignored across fork and exec, so the trap set before the sleeps start
  // covers them as well.
  auto child = testing::spawn_shell("trap '' TERM; sleep 100 & sleep 100 & echo started; wait");
  ASSERT_EQ(testing::read_line(child), "started");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_with_reaper(child, 0s));
  // Zero grace still means one iteration: 500 ms before the look that leads to SIGKILL and 500 ms
  // before the first look after it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);  // a grace and a kill iteration
  EXPECT_TRUE(sink.contains(Level::Warn, kTarget,
                            fmt::format("Process group {} did not terminate gracefully, sending SIGKILL", child.pid)));
  // The killed members may not all be reaped yet at the first look: zombies count as ended.
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget,
                            fmt::format("Process {} confirmed dead and reaped after SIGKILL "
                                        "(iteration 1)",
                                        child.pid)) ||
              sink.contains(Level::Debug, kTarget,
                            fmt::format("Process {} is zombie (waiting to be reaped) - considered "
                                        "dead (iteration 1)",
                                        child.pid)));
  EXPECT_EQ(live_members(child.pid), 0);
}

TEST(StopProcessReal, ChildIgnoringSigtermIsKilledAfterItsLeaderEnds) {
  log::CaptureSink sink;
  // The member announces itself once it ignores SIGTERM: a signal that came before its trap
  // would end it with its leader.
  auto child = testing::spawn_shell("(trap '' TERM; echo started; exec sleep 100) & wait");
  ASSERT_EQ(testing::read_line(child), "started");
  // The exec turns the subshell into sleep without a new process, so there are two members and not
  // three.
  EXPECT_EQ(live_members(child.pid), 2);
  // The leader ends on SIGTERM and the waiter reaps it, but the remaining member keeps the group
  // number in use, so SIGKILL to the group still reaches it.
  EXPECT_TRUE(stop_with_reaper(child, 1s));
  EXPECT_TRUE(sink.contains(Level::Warn, kTarget,
                            fmt::format("Process group {} did not terminate gracefully, sending SIGKILL", child.pid)));
  EXPECT_EQ(live_members(child.pid), 0);
}

TEST(StopProcessReal, UnreapedZombieCountsAsDead) {
  log::CaptureSink sink;
  auto child = testing::spawn_shell("exit 0");
  LinuxProcessEnv env;
  while (env.process_table().find(child.pid).value_or(ProcessEntry{}).state != 'Z') ::usleep(1000);
  // Called without a waiter, so the child stays a zombie throughout. The kernel accepts signals to
  // a zombie's group, so the "already dead" line cannot come from a failed SIGTERM; it comes from
  // the look before it.
  EXPECT_TRUE(testing::run_sync(stop_process(env, real_request(child, 0s))));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget, fmt::format("Process group {} already dead", child.pid)));
  // A zombie still answers signal 0; the call would fail had anything reaped the child.
  EXPECT_EQ(::kill(child.pid, 0), 0);  // nothing reaped it
  // ps sees the zombie too when the table is not asked.
  EXPECT_EQ(testing::run_sync(env.ps_state(static_cast<std::uint32_t>(child.pid))).value_or("")[0], 'Z');
  testing::kill_and_reap(child);
  EXPECT_EQ(testing::run_sync(env.ps_state(static_cast<std::uint32_t>(child.pid))), std::nullopt);
}

TEST(StopProcessReal, StrangerIsNeverSignalledButOurOwnIsWhateverTheClock) {
  auto child = testing::spawn_shell("exec sleep 30");
  const Timestamp started = now_utc();
  LinuxProcessEnv env;
  // Neither path fits the child and the start time is an hour off, so nothing ties the process to
  // this service. The stop reports success all the same and leaves it running.
  OwnIdentity elsewhere{"/nonexistent/services/svc", "/nonexistent/cache/services/svc", started - 1h};
  EXPECT_TRUE(testing::run_sync(stop_process(env, real_request(child, 0s, elsewhere))));
  EXPECT_EQ(live_members(child.pid), 1);
  // After a step of the wall clock the recorded start time is far off; the directory decides.
  EXPECT_TRUE(stop_with_reaper(child, 0s, test_service(started - 1h)));
  // A zombie would still answer, so the failure shows that the child was reaped as well as killed.
  EXPECT_EQ(::kill(child.pid, 0), -1);
}

// Runs `body` in a forked helper that has dropped to the user nobody; its exit code is the result.
int as_nobody(const std::function<int()>& body) {
  pid_t helper = ::fork();
  if (helper == 0) {
    // The order matters: after setuid the process no longer has the right to change its groups. A
    // failed drop exits with 10, so the body never runs with root's rights.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    // _exit skips the exit handlers and stream buffers copied from the test process, which would
    // otherwise run or be written a second time.
    _exit(body());
  }
  int status = 0;
  // A helper ended by a signal has no exit code and gives -1, which no comparison with 0 can take
  // for success.
  if (::waitpid(helper, &status, 0) != helper || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(StopProcessReal, UnprivilegedCallerGetsEpermAndTheStopFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  auto target = testing::spawn_shell("exec sleep 30");
  // A failed expectation inside the forked helper would not reach the parent's results, so each
  // outcome has its own exit code: 11 for a stop that succeeded, 12 for another error text, 13 for
  // a mention of SIGKILL in the log.
  const int outcome = as_nobody([&] {
    log::CaptureSink sink;
    LinuxProcessEnv env;
    // Not root: the links of root's process cannot be read, so its start time decides.
    auto own = test_service(env.process_table().find(target.pid)->started_at);
    auto result = testing::run_sync(stop_process(env, real_request(target, 0s, own)));
    if (result) return 11;
    if (result.error().to_string() !=
        fmt::format("Service control error: Failed to send SIGTERM to process group {}: EPERM: "
                    "Operation not permitted",
                    target.pid)) {
      return 12;
    }
    return sink.contains_text("SIGKILL") ? 13 : 0;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(live_members(target.pid), 1);
  testing::kill_and_reap(target);
}

TEST(StopProcessReal, PortOfAnotherUsersProcessIsHeldNotFree) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  auto listener = testing::spawn_python_listener();
  const std::uint16_t port = listener.port;
  const int outcome = as_nobody([&] {
    LinuxProcessEnv env;
    // The helper can see that the port is in use but not which of root's processes holds it. That
    // must count as held; taken for free, the wait would end while the listener is still there.
    auto result = testing::run_sync(wait_for_port_release(env, port, 200ms));
    if (result) return 11;
    return result.error().to_string() == fmt::format(
                                             "Operation timed out: Port {} not released after 200ms (held by an "
                                             "unknown process)",
                                             port)
               ? 0
               : 12;
  });
  EXPECT_EQ(outcome, 0);
  testing::kill_and_reap(listener.child);
}

TEST(StopProcessReal, ListenerInAnotherGroupIsStoppedAndItsPortReleased) {
  log::CaptureSink sink;
  auto listener = testing::spawn_python_listener();
  const std::uint16_t port = listener.port;
  LinuxProcessEnv env;
  // The result holds an optional PID: the outer level fails when the table cannot be read, the
  // inner one is empty when no owner is given, hence the double dereference.
  auto owner = check_port_ownership(env.socket_table(), port);
  ASSERT_TRUE(owner && *owner);
  EXPECT_EQ(**owner, static_cast<std::uint32_t>(listener.child.pid));
  EXPECT_TRUE(stop_with_reaper(listener.child, 1s));
  EXPECT_TRUE(testing::run_sync(wait_for_port_release(env, port, 1s)));
  EXPECT_TRUE(sink.contains(Level::Debug, kTarget, fmt::format("Port {} successfully released", port)));
}

// ---- wait_for_port_release ----

TEST(WaitForPortRelease, HeldPortTimesOutNamingTheLimitAndTheOwner) {
  // A datagram socket that is merely bound is enough to hold a port. No port is set in the
  // address, so the kernel picks a free one and getsockname reads it back.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  auto port = ntohs(address.sin_port);
  LinuxProcessEnv env;

  // With a zero limit the first check finds the port held and the time since the start already
  // exceeds the limit, so the wait fails without a full pause.
  for (Duration limit : {Duration(300ms), Duration(0s)}) {
    auto start = std::chrono::steady_clock::now();
    auto result = testing::run_sync(wait_for_port_release(env, port, limit));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              fmt::format("Operation timed out: Port {} not released after {} (still owned by PID {})", port,
                          format_duration_short(limit), ::getpid()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  }
  ::close(fd);
  // The same zero limit succeeds once the socket is closed, because the port is checked before the
  // time.
  EXPECT_TRUE(testing::run_sync(wait_for_port_release(env, port, 0s)));
}

TEST(WaitForPortRelease, UnreadableTableWarnsOnEveryCheckThenTimesOut) {
  log::CaptureSink sink;
  FakeEnv env;
  env.sockets.error = "table gone";
  auto result = testing::run_sync(wait_for_port_release(env, 8080, 250ms));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Operation timed out: Port 8080 release verification timed out after 250ms");
  int warnings = 0;
  for (const log::Event& e : sink.events()) {
    warnings += e.message == "Error checking port 8080 ownership: Process error: Failed to get sockets: table gone";
  }
  // Checks fall at about 0, 100, 200 and 300 ms, and the last one is past the 250 ms limit, which
  // makes four warnings. The bounds leave one either way for timers that run late or a clock that
  // falls near the limit.
  EXPECT_GE(warnings, 3);
  EXPECT_LE(warnings, 5);
}

}  // namespace
}  // namespace corvane::platform
