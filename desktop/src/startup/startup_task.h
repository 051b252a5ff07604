// The start-up task: runs once, on a worker thread, after the window exists. It decides the service
// mode, records it in the mode slot and announces it, then goes the mode's road.
//
// In this order: a 200 ms pause; "🚀 Detecting Corvane service mode..."; detect_service_mode
// (detect_service_mode.h) on the embedded orchestrator's data directory; the mode into its slot;
// "📍 Service mode: {mode}"; the event "service:mode" with "embedded" or "external".
//
// External road: "Using external Corvane service"; "service:starting" "Connecting to external
// Corvane..."; wait_for_daemon_healthy with the event sink (it sends "service:health_check"); then
// "✅ External Corvane is healthy" and "service:ready" "External Corvane is ready!", or on standard
// error "External Corvane service not healthy: {error}" and "service:error" "External service not
// healthy: {error}". No orchestrator and no API server are created, and nothing falls back to
// embedded mode.
//
// Embedded road: "Starting embedded Corvane orchestrator..."; "service:starting" "Starting embedded
// Corvane..."; the orchestrator over OrchestratorConfig::for_identifier(kAppIdentifier) (the
// defaults with the per-user data and cache directories of that identifier, "./data" and "./cache"
// without a home); into the orchestrator slot, then started; "✅ Embedded Corvane orchestrator
// started successfully"; the API server spawned and its sender into the API slot; "✅ API server
// started on port 7340" (at once, not after the bind); "service:ready" "Embedded Corvane is ready!".
//
// Failure roads (creation, start), {error} being the error's display text:
//   standard error "❌ Failed to create embedded Corvane: {error}" / "❌ Failed to start embedded
//   Corvane: {error}"; "service:error" "Failed to create embedded Corvane: {error}" / "Failed to
//   start embedded Corvane: {error}"; a 3 s pause; the error dialog (OK) "Orchestrator
//   Initialization Failed" / "Orchestrator Startup Failed" with "Failed to initialize Corvane
//   orchestrator." / "Failed to start Corvane orchestrator." then "\n\nError: {error}\n\nThe
//   application will now exit. Please restart to try again."; then graceful_shutdown with the reason
//   "orchestrator initialization failed" / "orchestrator startup failed", no orchestrator and no API
//   slot, and the status kStartupFailedStatus. After a failed start the orchestrator stays in its
//   slot, not stopped, and no API server is spawned.
#pragma once

#include <chrono>
#include <functional>

#include "service/daemon_service.h"
#include "startup/dialogs.h"
#include "startup/embedded_orchestrator.h"
#include "startup/graceful_shutdown.h"
#include "startup/shell_slots.h"

namespace corvane::desktop {

// The exit status of the failure roads: a failure is never reported as success.
inline constexpr int kStartupFailedStatus = 1;

struct StartupTask {
  DaemonService& daemon;
  OrchestratorFactory& factory;
  Dialogs& dialogs;
  EventSink& events;
  ShellSlots& slots;
  ShellExit exit;
  // Blocks the calling thread for the pause; tests record it instead.
  std::function<void(std::chrono::milliseconds)> pause;
};

void run_startup_task(const StartupTask& task);

}  // namespace corvane::desktop
