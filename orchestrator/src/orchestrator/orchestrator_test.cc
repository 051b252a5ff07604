// Orchestrator::with_config, is_running and clone_for_task.
#include "orchestrator/orchestrator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "orchestrator/orchestrator_fixture.h"

namespace corvane::testing_util {
namespace {

using OrchestratorObject = OrchestratorFixture;

TEST_F(OrchestratorObject, WithConfigBuildsStoreAndReconcilerAndStartsNothing) {
  Orchestrator& o = orchestrator();
  EXPECT_TRUE(std::filesystem::exists(tmp_ / "data" / "corvane.db"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "data" / "services"));
  EXPECT_FALSE(run(o.is_running()));
  // The fixture's config sets the refresh interval to "0s", but here no loop has been spawned
  // because nothing has called start yet.
  EXPECT_FALSE(o.refresh_task().task.has_value());
  EXPECT_FALSE(o.cancellation_token().current().is_cancelled());
  EXPECT_LE(o.started_at(), now_utc());
  EXPECT_FALSE(o.last_manifest_refresh().get());
  EXPECT_EQ(o.platform().os, Platform::detect().os);
}

TEST_F(OrchestratorObject, EachOrchestratorHasItsOwnSecretAndACopyKeepsIt) {
  Orchestrator a = build(config()).value();
  OrchestratorConfig other = config();
  // The first orchestrator still holds the lock on its data directory, so the second can only be
  // built over another one.
  other.data_dir = tmp_ / "data2";
  Orchestrator b = build(other).value();
  EXPECT_NE(a.transient_secret().value(), b.transient_secret().value());
  EXPECT_EQ(a.clone_for_task().transient_secret().value(), a.transient_secret().value());
}

TEST_F(OrchestratorObject, ATaskCopySharesTheCells) {
  Orchestrator& o = orchestrator();
  Orchestrator copy = o.clone_for_task();
  // Written through the copy and read through the original: 0 becomes 1 in the one cell both hold.
  copy.refresh_failure_count().increment();
  copy.last_manifest_refresh().set(now_utc());
  EXPECT_EQ(o.refresh_failure_count().get(), 1u);
  EXPECT_TRUE(o.last_manifest_refresh().get());
  copy.cancellation_token().cancel();
  EXPECT_TRUE(o.cancellation_token().current().is_cancelled());
  EXPECT_EQ(copy.store(), o.store());
}

TEST_F(OrchestratorObject, AReconcilerErrorComesBackUnchangedAfterTheStoreWasOpened) {
  OrchestratorConfig c = config();
  // Zero is the bad value that the reconciler refuses; the database file checked at the end shows
  // that the store had been opened by then.
  c.max_parallel_downloads = 0;
  auto built = build(c);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(), "Configuration error: max_parallel_downloads must be greater than 0");
  EXPECT_TRUE(std::filesystem::exists(tmp_ / "data" / "corvane.db"));
}

TEST_F(OrchestratorObject, ALockOrStoreErrorStopsBeforeAnyReconcilerIsBuilt) {
  // A regular file stands where a parent directory is needed, so the lock file's directory cannot
  // be made and the very first step fails.
  std::ofstream(tmp_ / "file") << "x";
  OrchestratorConfig c = config();
  c.data_dir = tmp_ / "file" / "data";
  auto built = build(c);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(),
            "State error: Failed to lock data directory '" + c.data_dir.string() + "': Not a directory");

  // Now the directory can be locked, but a directory sits at the database's path, so the failure
  // moves on to opening the store.
  std::filesystem::create_directories(tmp_ / "data" / "corvane.db");
  built = build(config());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(), "State error: Failed to create database: Is a directory");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "cache"));
  // Neither failure keeps the directory locked.
  EXPECT_FALSE(DataDirLock::holder(tmp_ / "data"));
}

// Two orchestrators on one data directory would each start a copy of every service.
TEST_F(OrchestratorObject, ASecondOrchestratorOnTheSameDataDirectoryIsRefused) {
  Orchestrator& first = orchestrator();
  OrchestratorConfig c = config();
  // With a cache directory of its own, the second orchestrator shares nothing but the data
  // directory, and the absence of "cache2" afterwards shows that the refusal came before anything
  // was created there.
  c.cache_dir = tmp_ / "cache2";
  auto second = build(c);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "State error: Data directory '" + c.data_dir.string() +
                                            "' is in use by another Corvane orchestrator (pid " +
                                            std::to_string(::getpid()) + ")");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "cache2"));
  // The lock lasts as long as any copy of the orchestrator, and goes with the last.
  std::optional<Orchestrator> copy = first.clone_for_task();
  // This drops both handles the fixture keeps, the one in `built_` and `orchestrator_` itself.
  // `first` refers to the latter, so it must not be used after this line; `copy` is now the only
  // owner of the lock.
  forget(first);
  EXPECT_TRUE(DataDirLock::holder(c.data_dir));
  copy.reset();
  EXPECT_FALSE(DataDirLock::holder(c.data_dir));
  // The same configuration that was refused above builds once the last copy is gone.
  EXPECT_TRUE(build(c));
}

TEST_F(OrchestratorObject, SetManifestRunsTheRenderedCopyOnTheReconciler) {
  Orchestrator& o = orchestrator();
  // The loop is never started here: the reconciler's snapshot is swapped all the same, with the
  // marker rendered to the fixture's LAN IP, 192.0.2.7.
  auto applied = run(o.set_manifest(manifest_of("1", binary_service("api", R"({"IP":"{{HostLanIp}}"})"))));
  ASSERT_TRUE(applied) << applied.error().to_string();
  auto running = o.reconciler().manifest();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->version, "1");
  EXPECT_EQ(running->services.at("api").config.binary()->env.at("IP"), "192.0.2.7");
  EXPECT_EQ(o.store()->get_latest_manifest().value()->version, "1");
}

}  // namespace
}  // namespace corvane::testing_util
