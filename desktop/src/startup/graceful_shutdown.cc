/*
 * Ends the process, either at once through exit_now or after stopping the orchestrator and
 * signalling the API server through graceful_shutdown.
 */
#include "startup/graceful_shutdown.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "startup/exit_cleanup.h"

namespace corvane::desktop {

void exit_now(int status) {
  run_exit_cleanup();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors and need not flush stdio, hence the flushes
  // above.
  std::_Exit(status);
}

void graceful_shutdown(const ShellExit& exit, std::string_view reason,
                       std::shared_ptr<EmbeddedOrchestrator> orchestrator, ApiShutdownSlot* api_shutdown, int status) {
  exit.console.out("Graceful shutdown initiated: " + std::string(reason));
  if (orchestrator) {
    exit.console.out("Stopping embedded Corvane orchestrator...");
    if (auto stopped = orchestrator->stop(); !stopped) {
      exit.console.err("Error stopping orchestrator: " + stopped.error());
    }
  }
  if (api_shutdown) {
    if (std::optional<ApiShutdownSender> sender = api_shutdown->take()) {
      // Calling an empty std::function would throw, so an empty sender is passed over.
      if (*sender) (*sender)();
      exit.console.out("API server shutdown signal sent");
    }
  }
  exit.exit_process(status);
}

}  // namespace corvane::desktop
