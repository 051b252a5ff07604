// The signal watcher: SIGINT and SIGTERM end the application through the graceful shutdown.
//
// watch_shutdown_signals installs a handler for SIGINT, then one for SIGTERM, and starts a thread
// of its own that waits for the first of them; later signals are ignored. On it, the thread prints
// "Received Ctrl+C signal" (SIGINT) or "Received terminate signal" (SIGTERM), takes a reference to
// what the orchestrator slot holds, and runs graceful_shutdown with the reason "system signal",
// that orchestrator and the API slot (status 0).
//
// A handler that cannot be installed: "failed to install Ctrl+C handler: {error}" (SIGINT) or
// "failed to install signal handler: {error}" (SIGTERM) on standard error, and the watcher ends;
// the application goes on without it. Call it once per process; `slots` and `exit.console`
// must live as long as the process.
#pragma once

#include "startup/graceful_shutdown.h"
#include "startup/shell_slots.h"

namespace corvane::desktop {

void watch_shutdown_signals(ShellSlots& slots, ShellExit exit);

}  // namespace corvane::desktop
