#include "startup/daemon_handover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "startup/startup_fakes.h"

namespace corvane::desktop {
namespace {

using ::testing::ElementsAre;
using testing::FakeConsole;
using testing::FakeOrchestrator;
using testing::Transcript;

class DaemonHandover : public ::testing::Test {
 protected:
  Transcript t;
  FakeConsole console{t};
  ShellSlots slots;
  std::shared_ptr<FakeOrchestrator> orchestrator =
      std::make_shared<FakeOrchestrator>(t, std::expected<void, std::string>{}, std::expected<void, std::string>{});
};

TEST_F(DaemonHandover, TheServerGoesFirstThenTheOrchestratorAndTheModeBecomesExternal) {
  slots.orchestrator.put(orchestrator);
  slots.api_shutdown.put(orchestrator->serve_api());
  slots.mode.set(ServiceMode::Embedded);

  hand_over_to_daemon(slots, console);
  EXPECT_THAT(t.lines(), ElementsAre("orchestrator serve_api", "out 🔁 Handing the services over to the daemon",
                                     "api shutdown fired", "orchestrator hand_over"));
  EXPECT_EQ(slots.orchestrator.get(), nullptr);
  EXPECT_FALSE(slots.api_shutdown.take());
  EXPECT_EQ(slots.mode.get(), ServiceMode::External);

  // A second call, as in external mode, finds nothing to hand over.
  hand_over_to_daemon(slots, console);
  EXPECT_EQ(t.lines().size(), 4u);
}

// A directory still held is said on standard error; the install road then meets the daemon's refusal.
TEST_F(DaemonHandover, AFailedHandOverIsReportedAndTheModeIsExternalStill) {
  orchestrator->hand_over_ = std::unexpected(std::string("the data directory /d is still held"));
  slots.orchestrator.put(orchestrator);
  hand_over_to_daemon(slots, console);
  EXPECT_THAT(t.lines(), ElementsAre("out 🔁 Handing the services over to the daemon", "orchestrator hand_over",
                                     "err ❌ Failed to hand the services over: the data directory /d is still held"));
  EXPECT_EQ(slots.mode.get(), ServiceMode::External);
}

TEST_F(DaemonHandover, WithoutAnOrchestratorNothingChanges) {
  hand_over_to_daemon(slots, console);
  EXPECT_TRUE(t.lines().empty());
  EXPECT_EQ(slots.mode.get(), ServiceMode::Embedded);
}

}  // namespace
}  // namespace corvane::desktop
