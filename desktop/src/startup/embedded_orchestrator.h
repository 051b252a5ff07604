// What the start-up needs of an orchestrator inside this process and of its control API.
//
// The real implementation (embedded/hosted_orchestrator.h) runs the orchestrator library on its
// own run time; the start-up's tests give fakes. Every call blocks its calling thread until the
// operation has run to its end: call them from worker threads, never from the window's thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "orchestrator/config.h"

namespace corvane::desktop {

// Fired at most once, it tells the embedded control API server to shut down and waits until the
// server has ended (10 s at most), so that its threads touch nothing of the run time the caller may
// end next; destroying it unfired tells the server without waiting. Copies share one sender. Not
// from a thread of the server itself.
using ApiShutdownSender = std::function<void()>;

class EmbeddedOrchestrator {
 public:
  virtual ~EmbeddedOrchestrator() = default;
  // The orchestrator's start and stop; a failure is the error's display text.
  virtual std::expected<void, std::string> start() = 0;
  virtual std::expected<void, std::string> stop() = 0;
  // Ends the orchestrator's own work and gives up its data directory, leaving every service
  // running for the next orchestrator there (the daemon), which adopts them. Fire the API server's
  // sender first. The orchestrator is done afterwards: its start and stop fail. A failure is a
  // text such as "the data directory {dir} is still held".
  virtual std::expected<void, std::string> hand_over() = 0;
  // Spawns the control API server over this orchestrator on 127.0.0.1:7340 without a key and
  // returns once it listens there, with its sender. When the port cannot be bound nothing is left
  // running and the error names the port and, where the socket table shows it, who holds it:
  // "Port 7340 on 127.0.0.1 is already in use by pid {pid} ({program})", "... by another user's
  // program", else "Cannot listen on 127.0.0.1:7340: {error}". A server that fails later, while
  // serving, reports "API server error: {error}" on standard error itself.
  virtual std::expected<ApiShutdownSender, std::string> serve_api() = 0;
};

class OrchestratorFactory {
 public:
  virtual ~OrchestratorFactory() = default;
  // The orchestrator over `config`, not started; a failure is the first error's display text.
  virtual std::expected<std::shared_ptr<EmbeddedOrchestrator>, std::string> create(OrchestratorConfig config) = 0;
};

}  // namespace corvane::desktop
