#include "orchestrator/data_dir_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "testing/eventually.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace corvane {
namespace {

std::string in_use(const std::filesystem::path& dir, pid_t pid) {
  return "State error: Data directory '" + dir.string() + "' is in use by another Corvane orchestrator (pid " +
         std::to_string(pid) + ")";
}

// A process that takes the lock on `dir` and then waits to be killed.
class LockingChild {
 public:
  explicit LockingChild(const std::filesystem::path& dir) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      auto lock = DataDirLock::acquire(dir);
      const char ok = lock ? 'y' : 'n';
      (void)::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    ::close(ready[0]);
  }
  ~LockingChild() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(DataDirLock, OneHolderPerDirectoryNamedByItsPid) {
  testing::TempDir tmp;
  const auto dir = tmp / "a" / "data";
  EXPECT_FALSE(DataDirLock::holder(dir));  // nothing there yet, and nothing is created
  EXPECT_FALSE(std::filesystem::exists(dir));
  {
    auto lock = DataDirLock::acquire(dir);
    ASSERT_TRUE(lock.has_value()) << lock.error().to_string();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(testing::read_file(dir / DataDirLock::kFileName), std::to_string(::getpid()) + "\n");
    ASSERT_TRUE(DataDirLock::holder(dir));
    EXPECT_EQ(DataDirLock::holder(dir)->pid, ::getpid());
    // A second holder, in this process or any other, is refused.
    auto second = DataDirLock::acquire(dir);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().to_string(), in_use(dir, ::getpid()));
    // Another directory is another lock.
    EXPECT_TRUE(DataDirLock::acquire(tmp / "other"));
  }
  // Released with its holder; the file stays and names the old pid, which no longer counts.
  EXPECT_FALSE(DataDirLock::holder(dir));
  EXPECT_TRUE(DataDirLock::acquire(dir));
}

TEST(DataDirLock, AnotherProcessHoldsItUntilItEnds) {
  testing::TempDir tmp;
  const auto dir = tmp / "data";
  LockingChild child(dir);
  auto lock = DataDirLock::acquire(dir);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().to_string(), in_use(dir, child.pid()));
  EXPECT_EQ(DataDirLock::holder(dir)->pid, child.pid());
  child.end();  // however a holder ends, the kernel lets go of its lock
  EXPECT_FALSE(DataDirLock::holder(dir));
  EXPECT_TRUE(DataDirLock::acquire(dir));
}

TEST(DataDirLock, ChildProcessesDoNotInheritIt) {
  testing::TempDir tmp;
  const auto dir = tmp / "data";
  pid_t sleeper = -1;
  {
    auto lock = DataDirLock::acquire(dir);
    ASSERT_TRUE(lock.has_value());
    // A child started without closing anything: an inherited descriptor would keep the lock.
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&sleeper, sleep_path, nullptr, nullptr, argv, environ), 0);
  }
  EXPECT_FALSE(DataDirLock::holder(dir));
  EXPECT_TRUE(DataDirLock::acquire(dir));
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
}

// A lock file that is removed, or that another file is renamed over, while the lock is held
// leaves the path to a second orchestrator: the holder's check tells it that it lost the directory.
TEST(DataDirLock, TheHolderFindsItsLockFileGoneOrReplaced) {
  testing::TempDir tmp;
  const auto dir = tmp / "data";
  const auto file = dir / DataDirLock::kFileName;
  const std::string lost = "State error: Data directory '" + dir.string() +
                           "' is no longer locked by this orchestrator: its lock file '" + file.string() + "'";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string says;
  };
  const Case cases[] = {
      {"removed", [&] { std::filesystem::remove(file); }, lost + " is gone"},
      {"renamed over",
       [&] {
         testing::write_file(tmp / "other", "");
         std::filesystem::rename(tmp / "other", file);
       },
       lost + " was replaced by another file"},
      {"its directory removed", [&] { std::filesystem::remove_all(dir); }, lost + " is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    auto lock = DataDirLock::acquire(dir);
    ASSERT_TRUE(lock.has_value()) << lock.error().to_string();
    EXPECT_TRUE(lock->check());
    c.change();
    const Status held = lock->check();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().to_string(), c.says);
    // The path is free: a second holder locks whatever it names now, and keeps it.
    auto second = DataDirLock::acquire(dir);
    ASSERT_TRUE(second.has_value()) << second.error().to_string();
    EXPECT_TRUE(second->check());
    EXPECT_EQ(DataDirLock::holder(dir)->pid, ::getpid());
    const Status after = lock->check();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().to_string(), lost + " was replaced by another file");
  }
}

// The file that was opened may be removed or replaced before it is locked: the lock taken is then
// the one on the file the path names, or none.
TEST(DataDirLock, AFileReplacedBeforeItIsLockedIsLockedAgain) {
  testing::TempDir tmp;
  const auto dir = tmp / "data";
  const auto file = dir / DataDirLock::kFileName;
  int opened = 0;
  auto replace_once = [&] {
    if (++opened > 1) return;
    testing::write_file(tmp / "newer", "");
    std::filesystem::rename(tmp / "newer", file);
  };
  {
    auto lock = DataDirLock::acquire(dir, replace_once);
    ASSERT_TRUE(lock.has_value()) << lock.error().to_string();
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(lock->check());
    ASSERT_TRUE(DataDirLock::holder(dir));  // the file the path names is the locked one
    EXPECT_EQ(DataDirLock::holder(dir)->pid, ::getpid());
    EXPECT_EQ(testing::read_file(file), std::to_string(::getpid()) + "\n");
  }
  {
    opened = 0;
    auto lock = DataDirLock::acquire(dir, [&] {
      if (++opened == 1) std::filesystem::remove(file);
    });
    ASSERT_TRUE(lock.has_value()) << lock.error().to_string();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(DataDirLock::holder(dir)->pid, ::getpid());
  }
  // Replaced at every attempt: a bounded number of tries, then a failure that says why.
  opened = 0;
  auto never = DataDirLock::acquire(dir, [&] {
    ++opened;
    std::filesystem::remove(file);
  });
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(opened, DataDirLock::kAttempts);
  EXPECT_EQ(never.error().to_string(), "State error: Failed to lock data directory '" + dir.string() +
                                           "': its lock file was replaced 8 times while it was being locked");
  EXPECT_FALSE(DataDirLock::holder(dir));
}

TEST(DataDirLock, FailuresNameTheDirectory) {
  testing::TempDir tmp;
  testing::write_file(tmp / "file", "x");
  auto lock = DataDirLock::acquire(tmp / "file");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().to_string(),
            "State error: Failed to lock data directory '" + (tmp / "file").string() + "': Not a directory");
}

}  // namespace
}  // namespace corvane
