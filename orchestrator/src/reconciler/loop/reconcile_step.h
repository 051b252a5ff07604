// The per-service reconcile step: for one service of the pass's manifest, decide one action from
// its definition, its discovered instance, its marker, the set of services stopped on request, the
// download state and its dependencies, carry the action out and report it.
//
// The decision is decide (decide.h), on the marker re-read under the service's lock; the step
// gathers the facts it asks for and writes its DEBUG lines, and INFO "Service '{}' configuration
// changed (hash: {} -> {}), needs restart" when the marker records another definition.
// A name in the set of services stopped on request is never started or restarted.
//
// Thread rules: a pass's step takes the service's lock without waiting. When the lock is held (an
// earlier step, an API operation or a stop still runs), the step decides Nothing for that service
// (DEBUG "Service '{}' has an operation in progress, nothing decided"). Otherwise the decision and
// the action run in a task of their own that holds the lock to its end: a caller whose wait is cut
// short by a time limit leaves the action running, never half done.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "manifest/manifest.h"
#include "reconciler/loop/reconciler.h"
#include "reconciler/records/reconcile_action.h"
#include "util/async/cancellation.h"
#include "util/duration.h"

namespace corvane {

// What every step of one pass shares.
struct PassContext {
  std::shared_ptr<const Manifest> manifest;  // the pass's snapshot: dependencies are read from it
  async::CancellationToken token;            // cancelled: no further action is started
  Duration stop_timeout;                     // forced_shutdown_timeout, 30 s when it does not parse
  // When the pass began, or for a pass that the loop woke before its tick, when the pass of that
  // tick began (LoopSlot::tick_pass). A service that a step has started since then (at that
  // moment or later: an early step woken by its end) is not started again by this pass: a later
  // one decides. The step that the end of a process wakes gives the tick's pass's beginning.
  std::optional<Clock::SteadyTime> began;
  // The reading of the process table that the pass's starts share (SharedOwnScan); for the step
  // that the end of a process runs, the one its clean-up read.
  std::shared_ptr<SharedOwnScan> own_scan;
};

// forced_shutdown_timeout of the configuration; 30 s when it does not parse.
Duration stop_timeout(const ReconcilerConfig& config);

// Why `dependency` holds a service back ("dependency '{}' not found", "... is not running (state:
// {})", "... health check pending", "... is unhealthy: {}"), or none when it runs and is healthy.
std::optional<std::string> unmet_dependency(const std::string& dependency, const std::optional<ServiceInstance>& found);

// The step of a running instance that has nothing to do, decided from what discovery has just read
// (the instance and its marker) without the service's lock, a task or a timer: decide gives
// Nothing even were the restart policy to allow a restart (the policy is asked, and a stop on
// request read, by the whole step alone). Gives the step's Nothing result, with its DEBUG lines;
// none when the whole step must decide.
std::optional<ReconcileResult> settled_step(const Reconciler& reconciler, const std::string& name,
                                            const Service& service, const ServiceInstance& instance,
                                            const InstanceMarker& marker);

// The whole step. Never fails: a failed action is a result with success false and its text.
// A caller that holds the service's lock already hands it over (`held`); the step keeps it to
// its end.
boost::asio::awaitable<ReconcileResult> reconcile_service(Reconciler reconciler, PassContext pass, std::string name,
                                                          Service service, std::optional<ServiceInstance> instance,
                                                          std::optional<async::KeyedMutex::Guard> held = std::nullopt);

}  // namespace corvane
