/*
 * Carries the shell from its first pause to a published API address or to a failure that is
 * reported and ends in the graceful shutdown. The detected mode selects one of two roads, and a
 * fatal error on either goes to fail() with the FailureRoad that supplies its texts. The slots are
 * filled along the way, so that a signal or a close during start-up finds what exists by then.
 */
#include "startup/startup_task.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "startup/detect_service_mode.h"

namespace corvane::desktop {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstPause{200};
constexpr milliseconds kFailurePause{3000};
constexpr std::string_view kExitAdvice = "\n\nThe application will now exit. Please restart to try again.";

// One failure road of the embedded orchestrator.
struct FailureRoad {
  // The stored text includes the mark and ends in a colon and a space, so only the error is
  // appended.
  std::string_view console;  // "❌ " + this + error
  std::string_view event;    // this + error
  std::string_view title;
  std::string_view lead;    // the dialog's first sentence
  // Appears in the shutdown's first line, for example "Graceful shutdown initiated: api server
  // failed".
  std::string_view reason;  // of the shutdown
};

constexpr FailureRoad kCreationFailed{"❌ Failed to create embedded Corvane: ", "Failed to create embedded Corvane: ",
                                      "Orchestrator Initialization Failed",
                                      "Failed to initialize Corvane orchestrator.",
                                      "orchestrator initialization failed"};
constexpr FailureRoad kApiFailed{"❌ Failed to serve the Corvane API: ", "Failed to serve the Corvane API: ",
                                 "API Server Failed", "Corvane cannot serve its control API.", "api server failed"};
constexpr FailureRoad kStartFailed{
    "❌ Failed to start embedded Corvane: ", "Failed to start embedded Corvane: ", "Orchestrator Startup Failed",
    "Failed to start Corvane orchestrator.", "orchestrator startup failed"};
constexpr FailureRoad kDirectoryHeld{
    "❌ Another Corvane is running: ", "Another Corvane is running: ", "Corvane Already Running",
    "Another Corvane is using the data directory.", "data directory in use"};
constexpr FailureRoad kDaemonNotOurs{
    "❌ The daemon's port is not ours: ", "The daemon's port is not ours: ", "External Corvane Not Trusted",
    "The program on the daemon's port is not this user's Corvane daemon.", "daemon port not ours"};

// The road's dialog and shutdown.
void end_road(Dialogs& dialogs, const ShellExit& exit, const FailureRoad& road, const std::string& error) {
  // The answer is ignored, since OK is the only button. The shutdown follows once ask() returns.
  dialogs.ask({.title = std::string(road.title),
               .text = std::string(road.lead) + "\n\nError: " + error + std::string(kExitAdvice),
               .kind = DialogKind::Error,
               .buttons = DialogButtons::Ok});
  // With both pointers null the shutdown stops no orchestrator and fires no sender, so a road that
  // has opened the API server must shut it down before coming here.
  graceful_shutdown(exit, road.reason, nullptr, nullptr, kStartupFailedStatus);
}

// Reports to the console and the page first, then pauses before the dialog. Callers return
// straight after it, because an exit_process that returns, as in the tests, would otherwise let
// the road go on.
void fail(const StartupTask& task, const FailureRoad& road, const std::string& error) {
  task.exit.console.err(std::string(road.console) + error);
  task.events.send("service:error", std::string(road.event) + error);
  task.pause(kFailurePause);
  end_road(task.dialogs, task.exit, road, error);
}

// Why the daemon's port cannot be trusted, or nothing when its listener is ours.
std::optional<std::string> untrusted_daemon(const PortListener& listener) {
  const std::string port = std::to_string(listener.port);
  switch (listener.kind) {
    case PortListener::Kind::Ours: return std::nullopt;
    case PortListener::Kind::None: return "Nothing listens on port " + port;
    case PortListener::Kind::Other: return "Port " + port + " is held by " + listener.holder;
  }
  return std::nullopt;
}

void external_road(const StartupTask& task) {
  Console& console = task.exit.console;
  console.out("Using external Corvane service");
  task.events.send("service:starting", "Connecting to external Corvane...");
  if (auto healthy = task.daemon.wait_for_daemon_healthy(&task.events); healthy) {
    // A healthy answer does not show who gave it, so the listener's owner is checked before the
    // page learns the address.
    if (auto untrusted = untrusted_daemon(task.daemon.daemon_listener())) return fail(task, kDaemonNotOurs, *untrusted);
    console.out("✅ External Corvane is healthy");
    task.slots.api_address.publish(ServiceMode::External);
    task.events.send("service:ready", "External Corvane is ready!");
  } else {
    console.err("External Corvane service not healthy: " + healthy.error());
    task.events.send("service:error", "External service not healthy: " + healthy.error());
    // An unhealthy daemon does not end the application. A foreign or absent listener only
    // withholds the address here; the error already reported is the health check's.
    if (!untrusted_daemon(task.daemon.daemon_listener())) task.slots.api_address.publish(ServiceMode::External);
  }
}

void embedded_road(const StartupTask& task, OrchestratorConfig config) {
  Console& console = task.exit.console;
  console.out("Starting embedded Corvane orchestrator...");
  task.events.send("service:starting", "Starting embedded Corvane...");
  auto created = task.factory.create(std::move(config));
  if (!created) return fail(task, kCreationFailed, created.error());
  std::shared_ptr<EmbeddedOrchestrator> orchestrator = std::move(*created);
  // Stored before the API server and the start, so that a shutdown arriving while start() runs can
  // already stop it.
  task.slots.orchestrator.put(orchestrator);
  // The sender stays in this local until the start succeeds. If the start fails, it is fired
  // directly, because fail() hands no API slot to the shutdown.
  auto api = orchestrator->serve_api();
  if (!api) return fail(task, kApiFailed, api.error());
  if (auto started = orchestrator->start(); !started) {
    (*api)();
    return fail(task, kStartFailed, started.error());
  }
  console.out("✅ Embedded Corvane orchestrator started successfully");
  task.slots.api_shutdown.put(std::move(*api));
  console.out("✅ API server started on port " + std::to_string(kEmbeddedApiPort));
  // Published before the ready event, so a page that reacts to the event finds the address in
  // place.
  task.slots.api_address.publish(ServiceMode::Embedded);
  task.events.send("service:ready", "Embedded Corvane is ready!");
}

}  // namespace

// Takes its parts singly because no StartupTask exists yet, and shares the creation road's texts
// with embedded_road.
void fail_before_startup(Dialogs& dialogs, const ShellExit& exit, const std::string& error) {
  exit.console.err(std::string(kCreationFailed.console) + error);
  end_road(dialogs, exit, kCreationFailed, error);
}

void run_startup_task(const StartupTask& task) {
  task.pause(kFirstPause);
  Console& console = task.exit.console;
  console.out("🚀 Detecting Corvane service mode...");
  OrchestratorConfig config = OrchestratorConfig::for_identifier(kAppIdentifier);
  // Reads data_dir while config is still whole; the embedded road moves config away later.
  const auto detected = detect_service_mode(task.daemon, console, config.data_dir);
  // Returns before the mode is set, so the slot keeps its initial Embedded and no watcher is
  // called.
  if (!detected) return fail(task, kDirectoryHeld, detected.error());
  const ServiceMode mode = *detected;
  // Watchers run here, on this thread, before the mode is printed or sent to the page.
  task.slots.mode.set(mode);
  const std::string text(service_mode_text(mode));
  console.out("📍 Service mode: " + text);
  task.events.send("service:mode", text);
  if (mode == ServiceMode::External) {
    external_road(task);
  } else {
    embedded_road(task, std::move(config));
  }
}

}  // namespace corvane::desktop
