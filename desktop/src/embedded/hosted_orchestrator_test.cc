// The real embedded orchestrator: created, started and stopped from a plain thread, and the errors
// of its creation as the start-up shows them (the error's display text, its kind first).
#include "embedded/hosted_orchestrator.h"

#include <gtest/gtest.h>

#include "startup/console.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

using corvane::testing::TempDir;

OrchestratorConfig config_in(const std::filesystem::path& root) {
  OrchestratorConfig config;
  config.data_dir = root / "data";
  config.cache_dir = root / "cache";
  return config;
}

TEST(HostedOrchestrator, StartsAndStopsAndHoldsItsDirectory) {
  TempDir dir;
  StandardConsole console;
  HostedOrchestratorFactory factory(console);
  auto first = factory.create(config_in(dir.path()));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE((*first)->start());

  // While it lives, its data directory is its own: a second orchestrator there is refused.
  auto second = factory.create(config_in(dir.path()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "State error: Data directory '" + (dir / "data").string() +
                                "' is in use by another Corvane orchestrator (pid " + std::to_string(::getpid()) + ")");

  EXPECT_TRUE((*first)->stop());
  EXPECT_TRUE((*first)->stop()) << "a stop of a stopped orchestrator runs again";
}

// A hand-over frees the directory while the API server was serving, so the next orchestrator there
// can be made; the one handed over is done.
TEST(HostedOrchestrator, AHandOverFreesTheDirectoryForTheNext) {
  TempDir dir;
  StandardConsole console;
  HostedOrchestratorFactory factory(console);
  auto first = factory.create(config_in(dir.path()));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE((*first)->start());
  ApiShutdownSender shutdown = (*first)->serve_api();

  shutdown();
  const auto handed = (*first)->hand_over();
  ASSERT_TRUE(handed) << handed.error();
  auto next = factory.create(config_in(dir.path()));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*first)->start(), std::unexpected(std::string("the orchestrator was handed over to the daemon")));
  EXPECT_FALSE((*first)->hand_over());
  EXPECT_TRUE((*next)->stop());
}

TEST(HostedOrchestrator, ADataDirectoryThatCannotBeMadeFailsTheCreation) {
  TempDir dir;
  corvane::testing::write_file(dir / "file", "not a directory");
  StandardConsole console;
  HostedOrchestratorFactory factory(console);
  OrchestratorConfig config = config_in(dir.path());
  config.data_dir = dir / "file" / "data";
  auto created = factory.create(config);
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().starts_with("State error: Failed to lock data directory '" + config.data_dir.string() + "': "))
      << created.error();
}

}  // namespace
}  // namespace corvane::desktop
