#include "platform/process_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/test_support.h"
#include "testing/temp_dir.h"
#include "util/duration.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::TempDir;

// A process table that answers from a map, for the cases a real process cannot show.
class MapTable : public ProcessTable {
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
    ++link_reads;
    auto it = paths.find(pid);
    return it == paths.end() ? ProcessLinks{} : it->second;
  }
  std::map<pid_t, ProcessEntry> entries;
  std::map<pid_t, ProcessLinks> paths;
  mutable int link_reads = 0;
};

class MapEnv : public ProcessEnv {
 public:
  int send_signal(pid_t, int) override { return ENOSYS; }
  const ProcessTable& process_table() const override { return table; }
  const SocketTable& socket_table() const override { return sockets; }
  boost::asio::awaitable<std::optional<std::string>> ps_state(std::uint32_t) override { co_return std::nullopt; }
  MapTable table;
  LinuxSocketTable sockets;
};

// A child running `program` with its working directory at `cwd`, killed and reaped at the end.
class Child {
 public:
  Child(const fs::path& program, const fs::path& cwd, bool own_group = true) {
    SpawnRequest request;
    request.program = program;
    request.arguments = {"30"};
    request.working_directory = cwd;
    request.new_process_group = own_group;
    child_ = spawn(request).value();
  }
  ~Child() { testing::kill_and_reap(child_); }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(child_.pid); }

 private:
  SpawnedChild child_;
};

// A copy of sleep(1) at `path`, so that a process's executable lies where the test wants it.
fs::path copy_sleep(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/sleep", path);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(IdentifyProcess, WorkingDirectoryOrProgramLocationShowsItWhateverTheStartTime) {
  TempDir data, cache, elsewhere;
  fs::create_directories(data / "services/api/run");
  fs::create_symlink(data.path(), elsewhere / "data-link");
  const fs::path own_program = copy_sleep(cache / "services/api/0123456789abcdef/extracted/bin/app");
  const fs::path sibling_program = copy_sleep(cache / "services/api-old/0123456789abcdef/app");
  const OwnIdentity api{data / "services/api", cache / "services/api", std::nullopt};
  const OwnIdentity api_via_link{elsewhere / "data-link/services/api", cache / "services/api", std::nullopt};
  const OwnIdentity web{data / "services/web", cache / "services/web", std::nullopt};

  struct Case {
    const char* what;
    fs::path program, cwd;
    OwnIdentity own;
    ProcessIdentity identity;
  } cases[] = {
      {"works in the service directory", "/bin/sleep", data / "services/api", api, ProcessIdentity::Ours},
      {"works below the service directory", "/bin/sleep", data / "services/api/run", api, ProcessIdentity::Ours},
      {"the same, directory named through a symlink", "/bin/sleep", data / "services/api", api_via_link,
       ProcessIdentity::Ours},
      {"a script that went to its own directory in the cache", "/bin/sleep", own_program.parent_path(), api,
       ProcessIdentity::Ours},
      {"runs a program of the service's cache", own_program, elsewhere.path(), api, ProcessIdentity::Ours},
      {"runs a program of another service's cache", sibling_program, elsewhere.path(), api, ProcessIdentity::NotOurs},
      {"works in another service's cache", "/bin/sleep", sibling_program.parent_path(), api, ProcessIdentity::NotOurs},
      {"a stranger", "/bin/sleep", elsewhere.path(), api, ProcessIdentity::NotOurs},
      {"another service's directory", "/bin/sleep", data / "services/api", web, ProcessIdentity::NotOurs},
  };
  LinuxProcessEnv env;
  for (const Case& c : cases) {
    Child child(c.program, c.cwd);
    // After a step of the wall clock the recorded start time is no sign; nor is a missing one.
    for (std::optional<Timestamp> started : {std::optional<Timestamp>(), std::optional(now_utc() - 1h)}) {
      OwnIdentity own = c.own;
      own.started_at = started;
      EXPECT_EQ(identify_process(env, child.pid(), own), c.identity) << c.what;
      // The same decision when the directories are asked for only as needed: here they are.
      int asked = 0;
      const auto where = [&] {
        ++asked;
        return c.own;
      };
      EXPECT_EQ(identify_process(env, child.pid(), started, std::nullopt, where), c.identity) << c.what;
      EXPECT_EQ(asked, 1) << c.what;
    }
    // The start time the marker recorded is a sign of its own, wherever the process works; with
    // it, the directories are not asked for.
    OwnIdentity own = c.own;
    own.started_at = now_utc();
    EXPECT_EQ(identify_process(env, child.pid(), own), ProcessIdentity::Ours) << c.what;
    int asked = 0;
    const auto where = [&] {
      ++asked;
      return c.own;
    };
    const std::optional<KernelStart> kernel_start = kernel_start_of(env.process_table(), child.pid());
    ASSERT_TRUE(kernel_start);
    EXPECT_EQ(identify_process(env, child.pid(), std::nullopt, kernel_start, where), ProcessIdentity::Ours) << c.what;
    EXPECT_EQ(identify_process(env, child.pid(), own.started_at, std::nullopt, where), ProcessIdentity::Ours) << c.what;
    EXPECT_EQ(asked, 0) << c.what;
    // Another kernel start is another process, unless where it works or what it runs says otherwise.
    KernelStart other = *kernel_start;
    ++other.ticks;
    EXPECT_EQ(identify_process(env, child.pid(), own.started_at, other, where), c.identity) << c.what;
    EXPECT_EQ(asked, 1) << c.what;
  }
}

TEST(IdentifyProcess, ProcessOutsideItsOwnGroupOrGoneIsNeverOurs) {
  TempDir data, cache;
  fs::create_directories(data / "services/api");
  const OwnIdentity api{data / "services/api", cache / "services/api", now_utc()};
  LinuxProcessEnv env;
  {
    Child member("/bin/sleep", data / "services/api", /*own_group=*/false);
    EXPECT_EQ(identify_process(env, member.pid(), api), ProcessIdentity::NotOurs);
  }
  std::uint32_t pid = 0;
  { pid = Child("/bin/sleep", data / "services/api").pid(); }
  EXPECT_EQ(identify_process(env, pid, api), ProcessIdentity::Gone);
  for (std::uint32_t never : {0u, 2147483648u, UINT32_MAX}) {
    EXPECT_EQ(identify_process(env, never, api), ProcessIdentity::Gone) << never;
  }
  // An unreaped zombie has ended.
  auto zombie = testing::spawn_shell("exit 0");
  while (LinuxProcessTable().find(zombie.pid).value_or(ProcessEntry{}).state != 'Z') {
    ::usleep(1000);
  }
  EXPECT_EQ(identify_process(env, static_cast<std::uint32_t>(zombie.pid), api), ProcessIdentity::Gone);
  testing::kill_and_reap(zombie);
}

// A start time that matches settles it without a look at the process's links (two more /proc reads
// and a walk of our directories for every settled instance at every pass).
TEST(IdentifyProcess, StartTimeIsASignWhateverTheLinksSay) {
  const Timestamp recorded = now_utc();
  constexpr pid_t kPid = 4242;
  const ProcessLinks unreadable{};
  const ProcessLinks elsewhere{fs::path("/srv"), fs::path("/usr/bin/other")};
  const ProcessLinks only_cwd{fs::path("/data/services/api"), std::nullopt};
  struct Case {
    const char* what;
    ProcessLinks links;
    std::optional<Timestamp> started_at;
    Duration offset;
    ProcessIdentity identity;
    bool links_read;
  } cases[] = {
      {"unreadable, same start", unreadable, recorded, 1500ms, ProcessIdentity::Ours, false},
      {"unreadable, start a little earlier", unreadable, recorded, -2s, ProcessIdentity::Ours, false},
      {"unreadable, another start", unreadable, recorded, 3s, ProcessIdentity::NotOurs, true},
      {"unreadable, nothing recorded", unreadable, std::nullopt, 0s, ProcessIdentity::NotOurs, true},
      {"readable elsewhere, same start", elsewhere, recorded, 0s, ProcessIdentity::Ours, false},
      {"readable elsewhere, another start", elsewhere, recorded, -1h, ProcessIdentity::NotOurs, true},
      {"readable elsewhere, nothing recorded", elsewhere, std::nullopt, 0s, ProcessIdentity::NotOurs, true},
      {"working directory alone shows it", only_cwd, std::nullopt, 1h, ProcessIdentity::Ours, true},
  };
  for (const Case& c : cases) {
    MapEnv env;
    env.table.entries[kPid] = {.pid = kPid, .process_group = kPid, .state = 'S', .started_at = recorded + c.offset};
    env.table.paths[kPid] = c.links;
    OwnIdentity own{"/data/services/api", "/cache/services/api", c.started_at};
    EXPECT_EQ(identify_process(env, kPid, own), c.identity) << c.what;
    EXPECT_EQ(env.table.link_reads > 0, c.links_read) << c.what;
  }
}

// The processes no marker names that are still the service's own: every group leader that works
// there, whether it leads a session of its own (a child that ran setsid) or not; never a
// terminal's shell, a mere member of a group, a zombie or this process.
TEST(FindOwnProcesses, LeadersThatWorkThereWhateverTheirSessionButNoTerminalShell) {
  struct Case {
    std::string what;
    ProcessEntry entry;
    fs::path cwd;
    bool found;
  };
  const fs::path dir = "/data/services/api";
  const pid_t self = ::getpid();
  const std::vector<Case> cases = {
      {"a group leader in the service's session",
       {.pid = 101, .process_group = 101, .session = 7, .state = 'S'},
       dir,
       true},
      {"a leader of a session of its own",
       {.pid = 102, .process_group = 102, .session = 102, .state = 'S'},
       dir / "sub",
       true},
      {"a terminal's shell that went there",
       {.pid = 103, .process_group = 103, .session = 103, .terminal = 34817, .state = 'S'},
       dir,
       false},
      {"a member of another's group", {.pid = 104, .process_group = 101, .session = 7, .state = 'S'}, dir, false},
      {"a leader elsewhere", {.pid = 105, .process_group = 105, .session = 105, .state = 'S'}, "/elsewhere", false},
      {"a zombie leader", {.pid = 106, .process_group = 106, .session = 106, .state = 'Z'}, dir, false},
      {"this process", {.pid = self, .process_group = self, .session = self, .state = 'S'}, dir, false},
  };
  MapEnv env;
  std::vector<std::uint32_t> expected;
  for (const Case& c : cases) {
    env.table.entries[c.entry.pid] = c.entry;
    env.table.paths[c.entry.pid] = ProcessLinks{c.cwd, fs::path("/usr/bin/sleep")};
    if (c.found) expected.push_back(static_cast<std::uint32_t>(c.entry.pid));
  }
  std::vector<std::uint32_t> found = find_own_processes(env, OwnIdentity{dir, "/cache/services/api", std::nullopt});
  std::ranges::sort(found);
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace corvane::platform
