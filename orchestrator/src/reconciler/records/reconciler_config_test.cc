/*
 * Exercises the configuration against real directories under a temporary root: parsing, the order
 * of the checks, directory creation, the write probe and the debug text. The permission test
 * forks, because the check has to run under an unprivileged user while the test process keeps its
 * own rights.
 */
#include "reconciler/records/reconciler_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The parents `a` and `b` do not exist yet, so validate() has to create two levels for each
// directory.
ReconcilerConfig config_in(const TempDir& tmp) {
  return ReconcilerConfig{"5s", tmp / "a" / "data", tmp / "b" / "cache", 3, "30s"};
}

TEST(ReconcilerConfigTest, DurationsAreParsedWhenAsked) {
  TempDir tmp;
  ReconcilerConfig c = config_in(tmp);
  EXPECT_EQ(c.reconcile_interval_duration().value(), std::chrono::seconds(5));
  EXPECT_EQ(c.forced_shutdown_timeout_duration().value(), std::chrono::seconds(30));
  c.reconcile_interval = "";
  EXPECT_EQ(c.reconcile_interval_duration().error(), duration_parse_error(""));
}

TEST(ReconcilerConfigTest, ValidateChecksInOrder) {
  TempDir tmp;
  struct Case {
    std::string interval, timeout;
    std::uint64_t permits;
    std::string error;
  };
  // The first two rows also carry a permit count of 0, which shows that a bad duration is reported
  // before it.
  const Case cases[] = {
      {"", "30s", 0, "Configuration error: Invalid reconcile_interval '': " + duration_parse_error("")},
      {"5s", "soon", 0, "Configuration error: Invalid forced_shutdown_timeout 'soon': " + duration_parse_error("soon")},
      {"5s", "30s", 0, "Configuration error: max_parallel_downloads must be greater than 0"},
  };
  for (const auto& c : cases) {
    ReconcilerConfig config = config_in(tmp);
    config.reconcile_interval = c.interval;
    config.forced_shutdown_timeout = c.timeout;
    config.max_parallel_downloads = c.permits;
    auto r = config.validate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // None of the failing cases got as far as creating a directory.
  EXPECT_FALSE(fs::exists(tmp / "a"));
}

TEST(ReconcilerConfigTest, ValidateCreatesDirectoriesAndLeavesNoProbe) {
  TempDir tmp;
  ReconcilerConfig config = config_in(tmp);
  ASSERT_TRUE(config.validate());
  EXPECT_TRUE(fs::is_directory(config.data_dir));
  EXPECT_TRUE(fs::is_directory(config.cache_dir));
  EXPECT_FALSE(fs::exists(config.data_dir / ".corvane_test"));
  EXPECT_FALSE(fs::exists(config.cache_dir / ".corvane_test"));
  // A plain file as the parent makes creating the cache directory fail, while the data directory
  // already exists from the first call.
  testing::write_file(tmp / "file", "x");
  config.cache_dir = tmp / "file" / "cache";
  auto r = config.validate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path(), config.cache_dir);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("Failed to create cache directory: "));
}

TEST(ReconcilerConfigTest, ReadOnlyDataDirectoryIsNotWritable) {
  TempDir tmp;
  ReconcilerConfig config = config_in(tmp);
  fs::create_directories(config.data_dir);
  fs::create_directories(config.cache_dir);
  // Mode 0711 lets the child's user pass through the temporary root to the directories below it.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  for (const fs::path& p : {tmp / "a", tmp / "b"}) fs::permissions(p, fs::perms(0755));
  // Giving a directory to another user needs root, so the test has to run as root.
  ASSERT_EQ(::chown(config.cache_dir.c_str(), 65534, 65534), 0);
  ::chmod(config.data_dir.c_str(), 0755);  // root's: read-only for the child
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed first, since after setuid the process would no longer have the right to
    // do it. Exit code 2 marks a failed setup, apart from 1 for a wrong result.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto r = config.validate();
    const bool ok = !r && r.error().path() == config.data_dir &&
                    r.error().message() == "Data directory is not writable: Permission denied";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal counts as a failure too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(config.data_dir / ".corvane_test"));
}

TEST(ReconcilerConfigTest, DebugText) {
  // The quote inside the cache path shows that paths are escaped, not just wrapped in quotes.
  ReconcilerConfig c{"5s", "/d", "/c\"x", 3, "30s"};
  EXPECT_EQ(c.debug_string(),
            "ReconcilerConfig { reconcile_interval: \"5s\", data_dir: \"/d\", cache_dir: \"/c\\\"x\", "
            "max_parallel_downloads: 3, forced_shutdown_timeout: \"30s\" }");
}

}  // namespace
}  // namespace corvane
