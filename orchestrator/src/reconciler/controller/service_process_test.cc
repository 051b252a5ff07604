/*
 * Checks is_service_process against live children, since its answer comes from the /proc links of
 * a real process. Each child is a sleep whose program and working directory the test picks, and it
 * must still be running when the question is asked. The last test asks after the child has been
 * reaped.
 */
#include "reconciler/controller/service_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/spawn.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A sleeping child, killed and reaped when the test ends.
class Sleeper {
 public:
  Sleeper(const fs::path& program, const fs::path& cwd) {
    platform::SpawnRequest request;
    request.program = program;
    request.arguments = {"30"};
    request.working_directory = cwd;
    child_ = platform::spawn(request).value();
  }
  // waitpid blocks until the killed child is reaped, so its /proc entry is gone once the
  // destructor returns; ProcessThatIsGoneIsNotOurs relies on this.
  ~Sleeper() {
    ::kill(child_.pid, SIGKILL);
    int status = 0;
    ::waitpid(child_.pid, &status, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(child_.pid); }

 private:
  platform::SpawnedChild child_;
};

// A copy of sleep(1) at `path`, so that a process's executable lies where the test wants it.
fs::path copy_sleep(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/sleep", path);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(IsServiceProcess, WorkingDirectoryOrProgramLocationDecides) {
  TempDir data, cache, elsewhere;
  fs::create_directories(data / "services/api");
  // The kernel reports a working directory with links resolved, so this path matches only because
  // data_dir is made canonical first.
  fs::create_symlink(data.path(), elsewhere / "data-link");
  const fs::path own_program =
      copy_sleep(cache / "services/api/0123456789abcdef/extracted/bin/app");
  // "api-old" begins with "api": a plain string prefix test would accept this program, the
  // comparison by components does not.
  const fs::path sibling_program = copy_sleep(cache / "services/api-old/0123456789abcdef/app");

  // In the ".." case data/services/.. resolves to the child's own working directory, so only the
  // check of the name makes it false.
  struct Case {
    const char* what;
    fs::path program, cwd, data_dir;
    std::string name;
    bool ours;
  } cases[] = {
      {"works in the service directory", "/bin/sleep", data / "services/api", data.path(), "api",
       true},
      {"the same, data directory named through a symlink", "/bin/sleep", data / "services/api",
       elsewhere / "data-link", "api", true},
      {"runs a program of the service's cache", own_program, elsewhere.path(), data.path(), "api",
       true},
      {"runs a program of another service's cache", sibling_program, elsewhere.path(), data.path(),
       "api", false},
      {"a stranger", "/bin/sleep", elsewhere.path(), data.path(), "api", false},
      {"another service's directory", "/bin/sleep", data / "services/api", data.path(), "web",
       false},
      {"a name that climbs out of the services directory", "/bin/sleep", data.path(), data.path(),
       "..", false},
  };
  for (const Case& c : cases) {
    Sleeper sleeper(c.program, c.cwd);
    EXPECT_EQ(is_service_process(sleeper.pid(), c.data_dir, cache.path(), c.name), c.ours)
        << c.what;
  }
}

TEST(IsServiceProcess, ProcessThatIsGoneIsNotOurs) {
  TempDir data, cache;
  // The directory exists, so the false below comes from the unreadable links and not from an
  // unresolved service directory.
  fs::create_directories(data / "services/api");
  std::uint32_t pid = 0;
  { pid = Sleeper("/bin/sleep", data / "services/api").pid(); }
  EXPECT_FALSE(is_service_process(pid, data.path(), cache.path(), "api"));
  // Linux has no /proc/0, so neither link can be read.
  EXPECT_FALSE(is_service_process(0, data.path(), cache.path(), "api"));
}

}  // namespace
}  // namespace corvane
