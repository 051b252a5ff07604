// graceful_shutdown: the orderly end of the desktop application, entered when the user confirms
// closing the window, on SIGINT or SIGTERM, and on the start-up's failure roads.
//
// In this order:
//   1. "Graceful shutdown initiated: {reason}" on standard output;
//   2. with an orchestrator: "Stopping embedded Corvane orchestrator...", then its stop, to its end
//      and without a time limit of its own; a failure prints "Error stopping orchestrator: {error}"
//      on standard error and the shutdown goes on;
//   3. with the API slot: takes the sender out; when there was one, fires it and prints "API server
//      shutdown signal sent" (the server is not waited for);
//   4. ends the process with `status`, whatever steps 2 and 3 gave.
// Nothing keeps two shutdowns from running at once (a confirmed close and a signal): each stops the
// orchestrator it was given, only one finds the sender, and the first to reach step 4 ends the
// process. Call it from a worker thread: the stop blocks.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "startup/console.h"
#include "startup/shell_slots.h"

namespace corvane::desktop {

// Where the shell's lines go and how its process ends. `exit_process` does not return in the
// application (exit_now); tests record the status instead.
struct ShellExit {
  Console& console;
  std::function<void(int status)> exit_process;
};

// Flushes the standard streams and ends the process with `status` at once: no destructor runs
// while other threads still work.
[[noreturn]] void exit_now(int status);

// Returns only when `exit.exit_process` returns (in tests).
void graceful_shutdown(const ShellExit& exit, std::string_view reason,
                       std::shared_ptr<EmbeddedOrchestrator> orchestrator, ApiShutdownSlot* api_shutdown,
                       int status = 0);

}  // namespace corvane::desktop
