// HostedOrchestratorFactory: the embedded orchestrator of the desktop application, the orchestrator
// library and its control API on a run time of their own inside this process.
//
// The run time (threads for I/O and for blocking work) starts with the first create() and lives as
// long as the factory or any orchestrator it made. Each call of an orchestrator runs the library's
// operation on that run time and blocks its calling thread until it has ended; never call them
// from a thread of that run time. serve_api() binds 127.0.0.1 on the factory's API port (7340)
// without a key, with the API's default allowed origin (the web view's own), and returns once it
// listens or failed to bind; when the server fails while serving, it prints "API server error:
// {error}" on standard error and ends, the orchestrator running on.
// hand_over() cancels the refresh loop and the IP monitor (waiting up to 10 s for each) and the
// reconciler's loop (waiting for its end, however long), lets go of the orchestrator, and waits up
// to 15 s for the data directory to be free.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "startup/console.h"
#include "startup/embedded_orchestrator.h"
#include "startup/service_mode.h"

namespace corvane::async {
class Runtime;
}

namespace corvane::desktop {

class HostedOrchestratorFactory : public OrchestratorFactory {
 public:
  // `console` outlives the factory and every orchestrator and server it made.
  // `api_port`: where serve_api() listens (tests give a port of their own).
  explicit HostedOrchestratorFactory(Console& console, std::uint16_t api_port = kEmbeddedApiPort)
      : console_(console), api_port_(api_port) {}

  std::expected<std::shared_ptr<EmbeddedOrchestrator>, std::string> create(OrchestratorConfig config) override;

 private:
  Console& console_;
  std::uint16_t api_port_;
  std::mutex mutex_;
  std::shared_ptr<async::Runtime> runtime_;
};

}  // namespace corvane::desktop
