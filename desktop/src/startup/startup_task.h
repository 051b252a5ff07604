// The start-up task: runs once, on a worker thread, after the window exists. It decides the service
// mode, records it in the mode slot and announces it, then goes the mode's road.
//
// In this order: a 200 ms pause; "🚀 Detecting Corvane service mode..."; detect_service_mode
// (detect_service_mode.h) on the embedded orchestrator's data directory; the mode into its slot;
// "📍 Service mode: {mode}"; the event "service:mode" with "embedded" or "external".
//
// The page is told the API's address (the address slot, api_address.h) only once that API is known
// to be ours: after the shell's own server listens, or after the daemon's listener is found to be
// our user's.
//
// External road: "Using external Corvane service"; "service:starting" "Connecting to external
// Corvane..."; wait_for_daemon_healthy with the event sink (it sends "service:health_check"); then,
// the daemon's listener being ours, "✅ External Corvane is healthy", the address published and
// "service:ready" "External Corvane is ready!"; or on standard error "External Corvane service
// not healthy: {error}" and "service:error" "External service not healthy: {error}", the address
// published only when the listener on the daemon's port is ours. No orchestrator and no API server
// are created, and nothing falls back to embedded mode.
//
// Embedded road: "Starting embedded Corvane orchestrator..."; "service:starting" "Starting embedded
// Corvane..."; the orchestrator over OrchestratorConfig::for_identifier(kAppIdentifier) (the
// defaults with the per-user data and cache directories of that identifier, "./data" and "./cache"
// without a home); into the orchestrator slot; its API server listening on port 7340; the
// orchestrator started; "✅ Embedded Corvane orchestrator started successfully"; the server's
// sender into the API slot; "✅ API server started on port 7340"; the address published;
// "service:ready" "Embedded Corvane is ready!". The server listens before the start, so that a
// port it cannot have ends the road before any service is started.
//
// Failure roads, {error} being the error's display text: standard error "❌ {console}{error}";
// "service:error" "{event}{error}"; a 3 s pause; the error dialog (OK) {title} with "{lead}\n\nError:
// {error}\n\nThe application will now exit. Please restart to try again."; then graceful_shutdown
// with {reason}, no orchestrator and no API slot, and the status kStartupFailedStatus:
//   creation   "Failed to create embedded Corvane: " / "Orchestrator Initialization Failed" /
//              "Failed to initialize Corvane orchestrator." / "orchestrator initialization failed"
//   API port   "Failed to serve the Corvane API: " / "API Server Failed" / "Corvane cannot serve
//              its control API." / "api server failed"; {error} as serve_api gives it (the port
//              and who holds it)
//   start      "Failed to start embedded Corvane: " / "Orchestrator Startup Failed" / "Failed to
//              start Corvane orchestrator." / "orchestrator startup failed"; the API server is
//              shut down, the orchestrator stays in its slot, not stopped
//   directory  "Another Corvane is running: " / "Corvane Already Running" / "Another Corvane is
//              using the data directory." / "data directory in use"; {error} as the detection
//              gives it (the directory and the other copy's pid); the mode is left undecided
//   daemon     "The daemon's port is not ours: " / "External Corvane Not Trusted" / "The program
//              on the daemon's port is not this user's Corvane daemon." / "daemon port not ours";
//              {error} "Port 7333 is held by {holder}" or "Nothing listens on port 7333"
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

// The creation road's failure for what is found before the window and the start-up task exist
// (the application's directories that cannot be made): its line on standard error, its dialog and
// its shutdown with status kStartupFailedStatus, without the event and the pause (no page yet).
void fail_before_startup(Dialogs& dialogs, const ShellExit& exit, const std::string& error);

}  // namespace corvane::desktop
