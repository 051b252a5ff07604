// The real embedded orchestrator: created, started and stopped from a plain thread, and the errors
// of its creation as the start-up shows them (the error's display text, its kind first).
#include "embedded/hosted_orchestrator.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include "platform/test_support.h"
#include "startup/console.h"
#include "testing/free_port.h"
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
  HostedOrchestratorFactory factory(console, corvane::testing::free_port());
  auto first = factory.create(config_in(dir.path()));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE((*first)->start());
  auto served = (*first)->serve_api();
  ASSERT_TRUE(served) << served.error();
  ApiShutdownSender shutdown = *served;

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
  EXPECT_TRUE(
      created.error().starts_with("State error: Failed to lock data directory '" + config.data_dir.string() + "': "))
      << created.error();
}

// The server listens when serve_api returns; a port that another program holds is refused with the
// port and the holder named, and nothing is left listening for it.
TEST(HostedOrchestrator, TheApiListensOnReturnOrNamesWhoHoldsItsPort) {
  TempDir dir;
  StandardConsole console;
  auto stranger = platform::testing::spawn_python_listener();
  HostedOrchestratorFactory taken_factory(console, stranger.port);
  auto taken = taken_factory.create(config_in(dir.path()));
  ASSERT_TRUE(taken) << taken.error();
  auto refused = (*taken)->serve_api();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Port " + std::to_string(stranger.port) + " on 127.0.0.1 is already in use by pid " +
                                 std::to_string(stranger.child.pid) + " (" +
                                 std::filesystem::canonical("/usr/bin/python3").native() + ")");
  platform::testing::kill_and_reap(stranger.child);

  const std::uint16_t port = corvane::testing::free_port();
  HostedOrchestratorFactory factory(console, port);
  auto free = factory.create(config_in(dir / "other"));
  ASSERT_TRUE(free) << free.error();
  auto served = (*free)->serve_api();
  ASSERT_TRUE(served) << served.error();
  platform::testing::BoundSocket second(AF_INET, SOCK_STREAM, port);
  EXPECT_FALSE(second.ok) << "the API listens on its port already";
  (*served)();
}

}  // namespace
}  // namespace corvane::desktop
