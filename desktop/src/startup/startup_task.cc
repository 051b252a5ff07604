#include "startup/startup_task.h"

#include <nlohmann/json.hpp>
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
  std::string_view console;  // "❌ " + this + error
  std::string_view event;    // this + error
  std::string_view title;
  std::string_view lead;     // the dialog's first sentence
  std::string_view reason;   // of the shutdown
};

constexpr FailureRoad kCreationFailed{"❌ Failed to create embedded Corvane: ", "Failed to create embedded Corvane: ",
                                      "Orchestrator Initialization Failed", "Failed to initialize Corvane orchestrator.",
                                      "orchestrator initialization failed"};
constexpr FailureRoad kStartFailed{"❌ Failed to start embedded Corvane: ", "Failed to start embedded Corvane: ",
                                   "Orchestrator Startup Failed", "Failed to start Corvane orchestrator.",
                                   "orchestrator startup failed"};

void fail(const StartupTask& task, const FailureRoad& road, const std::string& error) {
  task.exit.console.err(std::string(road.console) + error);
  task.events.send("service:error", std::string(road.event) + error);
  task.pause(kFailurePause);
  task.dialogs.ask({.title = std::string(road.title),
                    .text = std::string(road.lead) + "\n\nError: " + error + std::string(kExitAdvice),
                    .kind = DialogKind::Error,
                    .buttons = DialogButtons::Ok});
  graceful_shutdown(task.exit, road.reason, nullptr, nullptr, kStartupFailedStatus);
}

void external_road(const StartupTask& task) {
  Console& console = task.exit.console;
  console.out("Using external Corvane service");
  task.events.send("service:starting", "Connecting to external Corvane...");
  if (auto healthy = task.daemon.wait_for_daemon_healthy(&task.events); healthy) {
    console.out("✅ External Corvane is healthy");
    task.events.send("service:ready", "External Corvane is ready!");
  } else {
    console.err("External Corvane service not healthy: " + healthy.error());
    task.events.send("service:error", "External service not healthy: " + healthy.error());
  }
}

void embedded_road(const StartupTask& task, OrchestratorConfig config) {
  Console& console = task.exit.console;
  console.out("Starting embedded Corvane orchestrator...");
  task.events.send("service:starting", "Starting embedded Corvane...");
  auto created = task.factory.create(std::move(config));
  if (!created) return fail(task, kCreationFailed, created.error());
  std::shared_ptr<EmbeddedOrchestrator> orchestrator = std::move(*created);
  task.slots.orchestrator.put(orchestrator);
  if (auto started = orchestrator->start(); !started) return fail(task, kStartFailed, started.error());
  console.out("✅ Embedded Corvane orchestrator started successfully");
  task.slots.api_shutdown.put(orchestrator->serve_api());
  console.out("✅ API server started on port " + std::to_string(kEmbeddedApiPort));
  task.events.send("service:ready", "Embedded Corvane is ready!");
}

}  // namespace

void run_startup_task(const StartupTask& task) {
  task.pause(kFirstPause);
  Console& console = task.exit.console;
  console.out("🚀 Detecting Corvane service mode...");
  OrchestratorConfig config = OrchestratorConfig::for_identifier(kAppIdentifier);
  const ServiceMode mode = detect_service_mode(task.daemon, console, config.data_dir);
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
