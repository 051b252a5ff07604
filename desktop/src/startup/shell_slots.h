// The three slots through which the shell's tasks reach the embedded orchestrator and its API
// server, created in this order: the orchestrator, the API server's shutdown sender, the service
// mode; and beside them the API's address for the page (api_address.h).
//
// Each slot is locked only for the moment it is read or written, never across another call: a
// reader takes a copy (a new reference to the orchestrator) and works on that. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "startup/api_address.h"
#include "startup/embedded_orchestrator.h"
#include "startup/service_mode.h"

namespace corvane::desktop {

// Empty at start; filled once by the start-up in embedded mode, before the orchestrator starts;
// emptied again when the orchestrator is handed over to the daemon (daemon_handover.h).
class OrchestratorSlot {
 public:
  std::shared_ptr<EmbeddedOrchestrator> get() const;
  void put(std::shared_ptr<EmbeddedOrchestrator> orchestrator);
  // What it holds, leaving it empty: only the hand-over to the daemon empties it.
  std::shared_ptr<EmbeddedOrchestrator> take();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<EmbeddedOrchestrator> orchestrator_;
};

// Empty at start; filled once when the embedded API server is spawned; the graceful shutdown
// takes the sender out.
class ApiShutdownSlot {
 public:
  // A sender already there is dropped.
  void put(ApiShutdownSender sender);
  // The sender, leaving the slot empty; none when it was empty.
  std::optional<ApiShutdownSender> take();

 private:
  std::mutex mutex_;
  std::optional<ApiShutdownSender> sender_;
};

// Embedded at start; written by the start-up after detection, and set to external by the
// hand-over to the daemon.
class ServiceModeSlot {
 public:
  ServiceMode get() const;
  void set(ServiceMode mode);
  // Gives the mode it holds now and calls `on_set` with the new mode after every later set(), on
  // the setter's thread after the lock is released, for the life of the slot. No set() falls
  // between the mode given and the first call.
  ServiceMode watch(std::function<void(ServiceMode)> on_set);

 private:
  mutable std::mutex mutex_;
  ServiceMode mode_ = ServiceMode::Embedded;
  std::vector<std::shared_ptr<std::function<void(ServiceMode)>>> watchers_;
};

struct ShellSlots {
  OrchestratorSlot orchestrator;
  ApiShutdownSlot api_shutdown;
  ServiceModeSlot mode;
  ApiAddressSlot api_address;
};

}  // namespace corvane::desktop
