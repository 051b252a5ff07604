// The daemon: the orchestrator over the per-user directories that the desktop application's
// embedded mode uses (so that a change of mode hands running services over through their markers),
// with its control API on 127.0.0.1 when enabled, until SIGINT or SIGTERM (or, handing the services
// over, SIGUSR1).
//
// Log lines carry the target "corvane::daemon" and go, with the orchestrator's, to standard error.
#pragma once

#include <chrono>
#include <string_view>

#include "api/api_server_config.h"
#include "daemon/options.h"
#include "orchestrator/config.h"

namespace corvane::daemon {

inline constexpr std::string_view kDaemonTarget = "corvane::daemon";
// The status of a daemon that could not start; it is given after kFailurePause, so that a service
// manager that restarts the daemon at once does not spin.
inline constexpr int kStartFailedExit = 1;
inline constexpr std::chrono::seconds kFailurePause{3};

// OrchestratorConfig::for_identifier(kAppIdentifier) with each interval the options give.
OrchestratorConfig daemon_config(const DaemonOptions& options);
// The API server's defaults bound to 127.0.0.1:{api_port}, with the allowed origins the options give.
api::ApiServerConfig daemon_api_config(const DaemonOptions& options);

// Builds the orchestrator, binds the API's port when the API is enabled, then starts the
// orchestrator and serves the API, and on SIGINT or SIGTERM stops the orchestrator (every service
// it runs), then the API. On SIGUSR1 before that (stop_signal.h) it hands the services over
// instead: the API closes, the orchestrator's loops end and its lock on the data directory goes,
// every service runs on untouched for the next orchestrator to adopt (INFO "Services handed over;
// the daemon stops none of them and waits for its stop"), and the daemon waits for SIGINT or
// SIGTERM, then ends with 0 ("Corvane daemon stopped"). Gives the exit status:
// - 0 after a graceful stop;
// - 1 when the orchestrator stopped with an error (ERROR "Failed to stop Corvane orchestrator: {}");
// - kStartFailedExit, after kFailurePause, when the orchestrator cannot be built (ERROR "Failed to
//   create Corvane orchestrator: {}"), when the API cannot be bound (ERROR "API server error: {}",
//   for a taken port "Port {port} on 127.0.0.1 is already in use by {holder}"; the orchestrator has
//   not started, so no service is adopted, started or stopped), when the orchestrator cannot be
//   started (ERROR "Failed to start Corvane orchestrator: {}"), or when the API ends before the
//   daemon is stopped (ERROR "API server error: {}"; the orchestrator is stopped then).
// Call it once, from the main thread.
int run_daemon(const DaemonOptions& options);

}  // namespace corvane::daemon
