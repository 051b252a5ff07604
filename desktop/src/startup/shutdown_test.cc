// The ends of the application: the graceful shutdown's lines and order, the close confirmation and
// the signal watcher, over fakes.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "startup/close_confirmation.h"
#include "startup/graceful_shutdown.h"
#include "startup/signal_watcher.h"
#include "startup/startup_fakes.h"
#include "testing/eventually.h"

namespace corvane::desktop {
namespace {

using namespace corvane::desktop::testing;
using Lines = std::vector<std::string>;

// Runs graceful_shutdown over different fillings of its two inputs and compares the whole
// transcript, so an extra, missing or misplaced line fails the case. The stop result matters only
// where the orchestrator is passed.
TEST(GracefulShutdown, LinesAndOrder) {
  struct Case {
    std::string what;
    bool orchestrator;
    std::expected<void, std::string> stop;
    bool sender;
    Lines transcript;
  };
  const Case cases[] = {
      {"embedded and running",
       true,
       {},
       true,
       {"out Graceful shutdown initiated: system signal", "out Stopping embedded Corvane orchestrator...",
        "orchestrator stop", "api shutdown fired", "out API server shutdown signal sent", "exit 0"}},
      {"a failed stop still fires the sender and ends with 0",
       true,
       std::unexpected(std::string("discovery failed")),
       true,
       {"out Graceful shutdown initiated: system signal", "out Stopping embedded Corvane orchestrator...",
        "orchestrator stop", "err Error stopping orchestrator: discovery failed", "api shutdown fired",
        "out API server shutdown signal sent", "exit 0"}},
      {"started but the API not yet spawned",
       true,
       {},
       false,
       {"out Graceful shutdown initiated: system signal", "out Stopping embedded Corvane orchestrator...",
        "orchestrator stop", "exit 0"}},
      {"external mode, or before the start-up filled a slot",
       false,
       {},
       false,
       {"out Graceful shutdown initiated: system signal", "exit 0"}},
  };
  for (const Case& c : cases) {
    Transcript t;
    FakeConsole console(t);
    ShellSlots slots;
    // Made even for the cases that pass a null orchestrator. The sender from serve_api captures
    // the fake's raw pointer, so this reference must outlive the shutdown that fires it.
    auto orchestrator = std::make_shared<FakeOrchestrator>(t, std::expected<void, std::string>{}, c.stop);
    if (c.sender) slots.api_shutdown.put(*orchestrator->serve_api());
    graceful_shutdown(recording_exit(console, t), "system signal", c.orchestrator ? orchestrator : nullptr,
                      &slots.api_shutdown);
    Lines got = t.lines();
    // serve_api records its own call while the case is being set up; that line is not part of the
    // shutdown.
    std::erase(got, "orchestrator serve_api");
    EXPECT_EQ(got, c.transcript) << c.what;
    EXPECT_FALSE(slots.api_shutdown.take()) << c.what << ": the sender is taken out";
  }
}

// With both pointers null there is nothing to stop or signal, which leaves the reason line and the
// exit. The last argument is the exit status, 1 here, where the calls that omit it end with 0.
TEST(GracefulShutdown, WithoutAnApiSlotAndWithAStatus) {
  Transcript t;
  FakeConsole console(t);
  graceful_shutdown(recording_exit(console, t), "orchestrator startup failed", nullptr, nullptr, 1);
  EXPECT_EQ(t.lines(), (Lines{"out Graceful shutdown initiated: orchestrator startup failed", "exit 1"}));
}

TEST(CloseConfirmation, AsksAndStopsOnlyOnYes) {
  for (const bool yes : {false, true}) {
    Transcript t;
    FakeConsole console(t);
    FakeDialogs dialogs(t, yes);
    ShellSlots slots;
    auto orchestrator =
        std::make_shared<FakeOrchestrator>(t, std::expected<void, std::string>{}, std::expected<void, std::string>{});
    slots.orchestrator.put(orchestrator);
    slots.api_shutdown.put(*orchestrator->serve_api());
    // The recorded exit returns instead of ending the process, so the transcript can be examined
    // after a confirmed close.
    confirm_close(dialogs, slots, recording_exit(console, t));
    const std::string dialog =
        "dialog warning yes/no Confirm Exit: Are you sure you want to close Corvane? This will stop all running "
        "services.";
    if (yes) {
      EXPECT_EQ(t.lines(),
                (Lines{"orchestrator serve_api", dialog, "out Graceful shutdown initiated: user confirmation",
                       "out Stopping embedded Corvane orchestrator...", "orchestrator stop", "api shutdown fired",
                       "out API server shutdown signal sent", "exit 0"}));
    } else {
      EXPECT_EQ(t.lines(), (Lines{"orchestrator serve_api", dialog})) << "declined: nothing is stopped";
      // Declining must leave the sender in its slot, or a later shutdown could no longer signal
      // the API server.
      EXPECT_TRUE(slots.api_shutdown.take());
    }
  }
}

// A real SIGTERM sent to this process: the watcher's thread prints the line and shuts down with the
// orchestrator the slot holds by then; a second signal does nothing more.
TEST(SignalWatcher, TheFirstSignalShutsDown) {
  Transcript t;
  FakeConsole console(t);
  // Static because the watcher's detached thread keeps a reference to it and may outlast the test
  // body.
  static ShellSlots slots;
  auto orchestrator =
      std::make_shared<FakeOrchestrator>(t, std::expected<void, std::string>{}, std::expected<void, std::string>{});
  watch_shutdown_signals(slots, recording_exit(console, t));
  // Filled only after the watcher is installed: the expected "orchestrator stop" shows that the
  // thread reads the slot when the signal arrives, not when it is set up. The API slot stays
  // empty, so no API line is expected.
  slots.orchestrator.put(orchestrator);
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  const Lines expected = {"out Received terminate signal", "out Graceful shutdown initiated: system signal",
                          "out Stopping embedded Corvane orchestrator...", "orchestrator stop", "exit 0"};
  // The shutdown runs on the watcher's thread, so the transcript is polled until it is complete.
  EXPECT_TRUE(corvane::testing::eventually([&] { return t.lines() == expected; }))
      << ::testing::PrintToString(t.lines());
  // The handler is still installed after the first signal; without it, SIGINT's default action
  // would end the test process.
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  // Gives a wrongly repeated shutdown time to write its lines before the comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(t.lines(), expected);
}

}  // namespace
}  // namespace corvane::desktop
