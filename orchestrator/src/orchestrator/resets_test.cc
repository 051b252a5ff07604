// The resets: refused while running, on unsafe directories and while services still run; the
// data reset leaves a working, empty history store.
#include "orchestrator/resets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "orchestrator/orchestrator_fixture.h"

namespace corvane::testing_util {
namespace {

namespace fs = std::filesystem;
using Resets = OrchestratorFixture;

// Runs the resets on real orchestrators in a temporary directory and judges them by the exact
// error text and by what is left on disk and in the store. Here a file in the cache and a stored
// manifest are the witnesses that a refused reset touched nothing. The later tests cover a
// successful reset of each kind, the directories that may not be removed, and a service whose
// process is still alive. Several go on to use the orchestrator, or build another one, to show
// that a reset leaves a usable state.
TEST_F(Resets, EveryResetIsRefusedWhileRunningAndTouchesNothing) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", binary_service("api")))));
  std::ofstream(tmp_ / "cache" / "keep") << "x";
  ASSERT_TRUE(run(o.start()));
  EXPECT_EQ(text(run(o.reset_database())), "State error: Cannot reset database while orchestrator is running");
  EXPECT_EQ(text(run(o.reset_cache())), "State error: Cannot reset cache while orchestrator is running");
  EXPECT_EQ(text(run(o.reset_data())), "State error: Cannot reset data while orchestrator is running");
  EXPECT_TRUE(fs::exists(tmp_ / "cache" / "keep"));
  EXPECT_TRUE(o.store()->get_latest_manifest().value());
}

TEST_F(Resets, ResetDatabaseEmptiesTheHistoryForTheNextOrchestrator) {
  {
    Orchestrator& o = orchestrator();
    ASSERT_TRUE(run(o.set_manifest(manifest_of("1", binary_service("api")))));
    // Stored so that the overrides, too, have something to lose; their absence is checked below.
    ASSERT_TRUE(o.store()->set_service_overrides(ServiceOverrides{}));
    ASSERT_TRUE(run(o.reset_database()));
    // The first orchestrator must give up the data directory before the next is built on the same
    // configuration, because a held directory makes build fail.
    forget(o);
  }
  OrchestratorConfig c = config();
  Orchestrator next = build(c).value();
  EXPECT_FALSE(next.store()->get_latest_manifest().value());
  EXPECT_FALSE(next.store()->get_service_overrides().value());
}

TEST_F(Resets, ResetCacheLeavesAnEmptyDirectoryAlsoWhenItWasMissing) {
  Orchestrator& o = orchestrator();
  // Nested directories make sure that the removal goes all the way down.
  fs::create_directories(tmp_ / "cache" / "services" / "api" / "x");
  // One finished and one running download: the reset has to forget "api", so that it is fetched
  // again, and keep "web".
  o.reconciler().controller()->set_download_result("api", DownloadResult::completed(tmp_ / "cache" / "x"));
  o.reconciler().controller()->set_download_result("web", DownloadResult::in_progress());
  // The streamed text comes from a second reset, which runs only if the first one failed.
  ASSERT_TRUE(run(o.reset_cache())) << text(run(o.reset_cache()));
  EXPECT_TRUE(fs::is_empty(tmp_ / "cache"));
  EXPECT_FALSE(o.reconciler().controller()->downloads()->get("api"));
  EXPECT_TRUE(o.reconciler().controller()->is_downloading("web"));
  // Second case: with no directory to remove, the reset simply creates it.
  fs::remove_all(tmp_ / "cache");
  ASSERT_TRUE(run(o.reset_cache()));
  EXPECT_TRUE(fs::is_directory(tmp_ / "cache"));
}

TEST_F(Resets, ResetDataReopensTheHistoryStore) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", binary_service("api")))));
  // Lies below "services", so the checks that follow show that this directory was emptied and then
  // made again.
  std::ofstream(tmp_ / "data" / "services" / "stray.txt") << "x";
  ASSERT_TRUE(run(o.reset_data()));
  EXPECT_FALSE(fs::exists(tmp_ / "data" / "services" / "stray.txt"));
  EXPECT_TRUE(fs::is_directory(tmp_ / "data" / "services"));
  EXPECT_FALSE(o.store()->get_latest_manifest().value());
  // The orchestrator still holds the directory: no second one may start on it now.
  ASSERT_TRUE(DataDirLock::holder(tmp_ / "data"));
  // The lock file outlived the emptying and still names this process.
  EXPECT_EQ(DataDirLock::holder(tmp_ / "data")->pid, ::getpid());
  EXPECT_FALSE(build(config()));

  // What is stored afterwards lands in the new file, where the next process finds it.
  ASSERT_TRUE(run(o.set_manifest(manifest_of("2", binary_service("api")))));
  // Opens the database by its path, apart from the orchestrator's own store. Had that store kept a
  // handle to the deleted file, its writes would succeed there and version "2" would be missing
  // here.
  auto reopened = Store::with_config({tmp_ / "data"}).value();
  EXPECT_EQ(reopened->get_latest_manifest().value()->version, "2");
}

TEST_F(Resets, UnsafeDirectoriesAreNeverRemoved) {
  const char* home = std::getenv("HOME");
  struct Case {
    fs::path dir;
    std::string reason;
  } cases[] = {
      {"/", "it is the root directory"},
      {"/tmp/..", "it is the root directory"},
      {tmp_ / "file", "it is not a directory"},
  };
  std::ofstream(tmp_ / "file") << "x";
  // Only the check is called for these paths, never a reset, so a wrong answer fails the test
  // without deleting anything.
  for (const Case& c : cases) EXPECT_EQ(unsafe_reset_target(c.dir), c.reason) << c.dir;
  if (home && *home) {
    EXPECT_EQ(unsafe_reset_target(home), "it is the home directory");
  }
  EXPECT_EQ(unsafe_reset_target(tmp_ / "cache"), std::nullopt);
  // A missing directory is allowed, as the reset would create it.
  EXPECT_EQ(unsafe_reset_target(tmp_ / "missing"), std::nullopt);

  // A cache directory that became a file after the orchestrator was built.
  OrchestratorConfig file_cache = config();
  // Directories of its own, so that replacing the cache with a file affects no other orchestrator.
  file_cache.data_dir = tmp_ / "data3";
  file_cache.cache_dir = tmp_ / "cache3";
  Orchestrator other = build(file_cache).value();
  fs::remove_all(tmp_ / "cache3");
  std::ofstream(tmp_ / "cache3") << "x";
  EXPECT_EQ(text(run(other.reset_cache())), "State error: Refusing to reset cache directory '" +
                                                (tmp_ / "cache3").string() + "': it is not a directory");
  // The refusal came before the removal, so the file is still there.
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "cache3"));
}

TEST_F(Resets, AResetWhileAServiceStillRunsIsRefusedAndLeavesItTracked) {
  Orchestrator& o = orchestrator();
  // The orchestrator itself is never started in this test, so the refusals below come from
  // discovering the live process and not from the running check.
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", sleeper("api")))));
  ASSERT_TRUE(run(o.start_service("api")));
  // A pid of 0 means that the service has not written its pid yet.
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  const std::uint32_t pid = written_pid("api");

  const std::string refused = "State error: Cannot reset data while services are running: api";
  EXPECT_EQ(text(run(o.reset_data())), refused);
  EXPECT_EQ(text(run(o.reset_cache())), "State error: Cannot reset cache while services are running: api");
  EXPECT_TRUE(process_alive(pid));
  // The marker has to survive the refusals, as it is what ties the process to its service.
  EXPECT_TRUE(o.reconciler().store()->load("api").value());

  ASSERT_TRUE(run(o.stop_service("api")));
  // Waits for the process to be gone, because a reset that still discovered it would be refused
  // again.
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  ASSERT_TRUE(run(o.reset_data()));
  // Storing and reading a manifest shows that the history works again after the refused and the
  // completed resets.
  ASSERT_TRUE(run(o.set_manifest(manifest_of("2", binary_service("api")))));
  EXPECT_EQ(o.store()->get_latest_manifest().value()->version, "2");
}

}  // namespace
}  // namespace corvane::testing_util
