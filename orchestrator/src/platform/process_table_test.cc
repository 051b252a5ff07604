/*
 * Checks the stat parser on fixed text, and the Linux table both against the running system and
 * against prepared directories. The live tests spawn shell children, read them by PID and reap
 * them at the end, because a child stays listed as a zombie until it is reaped. The prepared
 * directories hold a hand-written stat file per PID, so that a test can choose states and groups
 * without needing such processes to exist.
 */
#include "platform/process_table.h"

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/test_support.h"
#include "testing/temp_dir.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcStat, ParsesFieldsAfterTheLastParenthesis) {
  Timestamp boot{std::chrono::seconds(1'000'000)};
  long hz = ::sysconf(_SC_CLK_TCK);
  // The command name here is "a) (b) c", so only the last parenthesis marks where the fields
  // begin. The start time is the 22nd field: at 100 ticks a second it is 350, which is 3.5 s after
  // boot.
  std::string text = "4242 (a) (b) c) Z 17 4242 4242 34817 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 " +
                     std::to_string(hz * 3 + hz / 2) + " 1 2 3\n";
  auto entry = parse_proc_stat(text, boot);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->pid, 4242);
  EXPECT_EQ(entry->state, 'Z');
  EXPECT_TRUE(entry->zombie());
  EXPECT_EQ(entry->parent_pid, 17);
  EXPECT_EQ(entry->process_group, 4242);
  EXPECT_EQ(entry->terminal, 34817);
  EXPECT_EQ(entry->started_at, boot + 3500ms);
  EXPECT_EQ(entry->start_ticks, static_cast<std::uint64_t>(hz * 3 + hz / 2));

  // The empty text has no name at all and the second stops long before the start time. The third
  // has just enough fields, so only its non-numeric PID can get it refused.
  for (std::string bad : {"", "12 (x) S 1", "x (y) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"}) {
    EXPECT_FALSE(parse_proc_stat(bad, boot)) << bad;
  }
}

TEST(LinuxProcessTable, ReadsOurselvesAndAFreshChild) {
  LinuxProcessTable table;
  auto self = table.find(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent_pid, ::getppid());
  EXPECT_EQ(self->process_group, ::getpgrp());
  EXPECT_TRUE(self->alive());
  EXPECT_LT(self->started_at, now_utc());

  // The exec makes the sleep take over the shell's PID, so the child read below is the one that
  // was spawned.
  auto child = testing::spawn_shell("exec sleep 30");
  Timestamp recorded = now_utc();
  auto entry = table.find(child.pid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->parent_pid, ::getpid());
  EXPECT_EQ(entry->process_group, child.pid);
  // The start time is counted in whole clock ticks from a computed boot time, so it may fall on
  // either side of our own clock reading.
  auto skew = entry->started_at > recorded ? entry->started_at - recorded : recorded - entry->started_at;
  EXPECT_LT(skew, 200ms) << format_rfc3339(entry->started_at) << " vs " << format_rfc3339(recorded);

  auto all = table.scan();
  ASSERT_TRUE(all);
  // One missing process would give 1, and one listed twice would give 3.
  int found = 0;
  for (const ProcessEntry& e : *all) found += (e.pid == ::getpid() || e.pid == child.pid);
  EXPECT_EQ(found, 2);

  // The kernel's start of the process, read after its exec, with the id of this boot.
  std::optional<KernelStart> before_exec = kernel_start_of(table, child.pid);
  ASSERT_TRUE(before_exec);
  EXPECT_EQ(before_exec->ticks, entry->start_ticks);
  // The id is a UUID in text form, 36 characters, so a newline kept from the file would show here.
  EXPECT_EQ(before_exec->boot_id.size(), 36u) << before_exec->boot_id;
  // The second table is a new object with nothing cached, so it has to read the id for itself.
  EXPECT_EQ(table.boot_id(), LinuxProcessTable().boot_id());

  testing::kill_and_reap(child);
  EXPECT_FALSE(table.find(child.pid));
  EXPECT_FALSE(kernel_start_of(table, child.pid));
}

// The entry of `pid` once it shows the process a zombie (waiting up to 5 s), else the last one read.
std::optional<ProcessEntry> zombie_of(const LinuxProcessTable& table, pid_t pid) {
  std::optional<ProcessEntry> entry;
  // An empty reading does not end the wait: for a PID that is already gone the loop runs its full
  // length and gives nullopt.
  for (int i = 0; i < 500 && !(entry && entry->zombie()); ++i) {
    ::usleep(10'000);
    entry = table.find(pid);
  }
  return entry;
}

TEST(LinuxProcessTable, UnreapedChildIsAZombie) {
  auto child = testing::spawn_shell("exit 0");
  LinuxProcessTable table;
  // Nothing has waited for the child yet, which is what keeps its entry in the table; reaping it
  // has to come last.
  std::optional<ProcessEntry> entry = zombie_of(table, child.pid);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->zombie());
  EXPECT_FALSE(entry->alive());
  testing::kill_and_reap(child);
}

// A process read once is read again as it is now: its end shows (a zombie), and once it has been
// reaped it is gone, however often it was read before; a prepared directory is read afresh each
// time.
TEST(LinuxProcessTable, ARepeatedReadShowsTheProcessAsItIsNow) {
  LinuxProcessTable table;
  auto child = testing::spawn_shell("sleep 2; exit 0");
  // The first pass opens the stat file and the later ones can use the one held open, so both ways
  // of reading are covered while the child sleeps.
  for (int i = 0; i < 3; ++i) {
    auto entry = table.find(child.pid);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->alive());
    EXPECT_EQ(entry->process_group, child.pid);
  }
  std::optional<ProcessEntry> entry;
  for (int i = 0; i < 3000 && !(entry && entry->zombie()); ++i) {
    ::usleep(10'000);
    entry = table.find(child.pid);
  }
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->zombie());
  testing::kill_and_reap(child);
  EXPECT_FALSE(table.find(child.pid));
  // The second lookup shows that a failed one leaves nothing behind that could bring the process
  // back.
  EXPECT_FALSE(table.find(child.pid));

  corvane::testing::TempDir root;
  const auto stat = root.path() / "4242" / "stat";
  std::filesystem::create_directories(stat.parent_path());
  const std::string fields = " 1 4242 4242 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 1 2\n";
  corvane::testing::write_file(stat, "4242 (x) S" + fields);
  LinuxProcessTable prepared(root.path());
  ASSERT_TRUE(prepared.find(4242));
  EXPECT_EQ(prepared.find(4242)->state, 'S');
  // This is a regular file, not procfs: a table that clung to its earlier reading would still
  // answer S.
  corvane::testing::write_file(stat, "4242 (x) Z" + fields);
  EXPECT_EQ(prepared.find(4242)->state, 'Z');
}

// The group of a process as the kernel gives it, and as a prepared directory's stat file says it.
TEST(LinuxProcessTable, NamesTheProcessGroupOfAProcess) {
  LinuxProcessTable table;
  auto leader = testing::spawn_shell("sleep 30");
  EXPECT_EQ(table.process_group(leader.pid), leader.pid);
  EXPECT_EQ(table.process_group(::getpid()), ::getpgrp());
  testing::kill_and_reap(leader);
  EXPECT_EQ(table.process_group(leader.pid), std::nullopt);
  // To getpgid, 0 means the calling process, so without a check of its own the table would return
  // our group here.
  EXPECT_EQ(table.process_group(0), std::nullopt);

  corvane::testing::TempDir root;
  const auto stat = root.path() / "4242" / "stat";
  std::filesystem::create_directories(stat.parent_path());
  corvane::testing::write_file(stat, "4242 (x) S 1 4240 4240 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 1 2\n");
  // The group differs from the PID, so an answer that merely echoed the PID would fail.
  EXPECT_EQ(LinuxProcessTable(root.path()).process_group(4242), 4240);
}

// The reading of the group leaders lists every process that leads its group, a zombie too, and
// none that does not: the kernel's answer on procfs, the stat files in a prepared directory.
TEST(LinuxProcessTable, ReadsTheGroupLeadersAlone) {
  corvane::testing::TempDir dir;
  const auto member_file = dir.path() / "member";
  // A non-interactive shell leaves its background jobs in its own group, which makes the sleep a
  // member and not a leader. The wait keeps the shell alive to lead it.
  auto leader = testing::spawn_shell("sleep 30 & echo $! > '" + member_file.native() + "'; wait");
  auto ended = testing::spawn_shell("exit 0");
  LinuxProcessTable table;
  std::optional<ProcessEntry> zombie = zombie_of(table, ended.pid);
  ASSERT_TRUE(zombie && zombie->zombie());
  pid_t member = 0;
  // While the file is missing or still empty the extraction leaves 0, and the loop tries again.
  for (int i = 0; i < 500 && member == 0; ++i) {
    ::usleep(10'000);
    std::ifstream in(member_file);
    in >> member;
  }
  ASSERT_NE(member, 0);
  ASSERT_EQ(table.process_group(member), leader.pid);

  auto leaders = table.scan_group_leaders();
  ASSERT_TRUE(leaders);
  std::set<pid_t> listed;
  for (const ProcessEntry& e : *leaders) {
    EXPECT_EQ(e.process_group, e.pid) << e.pid;
    listed.insert(e.pid);
  }
  EXPECT_TRUE(listed.contains(leader.pid));
  EXPECT_TRUE(listed.contains(ended.pid));
  EXPECT_FALSE(listed.contains(member));
  // Whether the test itself leads a group depends on how it was launched, so both answers are
  // allowed for.
  EXPECT_EQ(listed.contains(::getpid()), ::getpgrp() == ::getpid());
  testing::kill_and_reap(ended);
  testing::kill_and_reap(leader);

  corvane::testing::TempDir root;
  const std::string fields = " 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 1 2\n";
  // 4240 leads its own group and 4242 belongs to it, so one entry is expected.
  for (const auto& [pid, group] : {std::pair{"4240", "4240"}, std::pair{"4242", "4240"}}) {
    std::filesystem::create_directories(root.path() / pid);
    corvane::testing::write_file(root.path() / pid / "stat",
                                 std::string(pid) + " (x) S 1 " + group + " " + group + fields);
  }
  auto prepared = LinuxProcessTable(root.path()).scan_group_leaders();
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->size(), 1u);
  EXPECT_EQ(prepared->front().pid, 4240);
}

TEST(LinuxProcessTable, MissingProcRootFailsTheScan) {
  LinuxProcessTable table("/nonexistent-proc");
  auto all = table.scan();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().to_string(), "Process error: Cannot list /nonexistent-proc: ENOENT: No such file or directory");
  EXPECT_FALSE(table.scan_group_leaders());
  // A lookup has no error to give: an unreadable root looks the same as an unlisted process.
  EXPECT_FALSE(table.find(1));
}

}  // namespace
}  // namespace corvane::platform
