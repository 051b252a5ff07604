// Reconciler: the engine that keeps the services of the active manifest running. This is the value
// itself: its configuration, its parts (store, controller, discovery, health checker, restart
// policy), the state its loop, the orchestrator and the control API share, and the service
// queries. The loop and its pass are built on top of it.
//
// A Reconciler is a cheap handle: a copy owns its own copy of the configuration and shares every
// other member with the value it was copied from (the same store, controller, discovery, manifest
// slot, locks and cells). Every member is thread-safe; a copy may be used from any thread.
//
// Holders outside the loop (the orchestrator, the control API, the shell) see operations only:
// the loop's own state (its task, heartbeat, exit watches and notes of each service) is private,
// and only the loop's files reach it (loop_state.h).
//
// Locking rules: every operation on one service (a reconcile step, an API start, stop or restart,
// a health save) holds that service's lock of service_locks() and re-reads the marker under it.
// A reader of the manifest takes one snapshot (manifest()) and keeps it for its whole operation.
//
// Log events carry the target "corvane::reconciler::reconciler".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reconciler/controller/service_controller.h"
#include "reconciler/discovery/dead_cleanup.h"
#include "reconciler/discovery/instance_discovery.h"
#include "reconciler/health/health_checker.h"
#include "reconciler/loop/directory_claim.h"
#include "reconciler/loop/exit_watches.h"
#include "reconciler/loop/log_target.h"
#include "reconciler/loop/service_notes.h"
#include "reconciler/loop/shared_state.h"
#include "reconciler/policy/policy_enforcer.h"
#include "reconciler/policy/restart_waits.h"
#include "reconciler/records/log_entry.h"
#include "reconciler/records/reconcile_action.h"
#include "reconciler/records/reconciler_config.h"
#include "reconciler/records/reconciler_status.h"
#include "reconciler/records/service_status.h"
#include "reconciler/store/instance_store.h"
#include "util/async/keyed_mutex.h"
#include "util/clock.h"
#include "util/error.h"

namespace corvane {

class Reconciler {
 public:
  // Checks the configuration and prepares the directories (ReconcilerConfig::validate, in its
  // order, on the blocking pool), builds the store (FileSystem "Failed to create services
  // directory: {}"), loads the end records an earlier orchestrator left (ended_instances), builds
  // the controller over `context` and the discovery, and logs INFO "Initialized Reconciler with
  // config: {:?}". Starts nothing. The first failure is returned unchanged.
  // `clock` is read for the heartbeat and the health checks' schedule (tests step it).
  static boost::asio::awaitable<Result<Reconciler>> with_config(ReconcilerConfig config, ControllerContext context,
                                                                std::shared_ptr<const Clock> clock = Clock::system());

  const ReconcilerConfig& config() const { return config_; }
  const std::shared_ptr<InstanceStore>& store() const { return shared_->store; }
  const std::shared_ptr<ServiceController>& controller() const { return shared_->controller; }
  const std::shared_ptr<InstanceDiscovery>& discovery() const { return shared_->discovery; }
  const health::HealthChecker& health_checker() const { return shared_->health_checker; }
  const PolicyEnforcer& policy_enforcer() const { return shared_->policy_enforcer; }
  // The policy's answer for a restart of `service` whose instance carries `info`, its backoff
  // measured by restart_waits() on this reconciler's clock: a step of the wall clock neither
  // delays nor hastens it.
  bool may_restart(const Service& service, const RestartInfo& info) const;
  async::KeyedMutex& service_locks() const { return *shared_->service_locks; }
  async::BlockingExecutor blocking() const { return shared_->controller->context().blocking; }

  // --- Shared state ----------------------------------------------------------------------------
  // The manifest snapshot (null while none is set), and its replacement by the manifest intake,
  // which asks the loop for a pass at once (LoopSlot::request_pass) rather than at its next tick.
  std::shared_ptr<const Manifest> manifest() const { return shared_->manifest.get(); }
  void set_manifest(std::shared_ptr<const Manifest> manifest) const {
    shared_->manifest.set(std::move(manifest));
    shared_->loop.request_pass();
  }
  const Clock& clock() const { return *shared_->clock; }
  // The wall-clock moment the loop's latest pass began (shown in the status); none before the first.
  std::optional<Timestamp> last_pass_began() const { return shared_->last_reconciliation.get(); }
  // Whether this process still holds its data directory: the loop halts, and start() and stop()
  // refuse to act, once it does not.
  DirectoryClaim& directory_claim() const { return shared_->directory_claim; }
  // Why the service's last start could not run, as its error_message shows it: its start error
  // while `definition` (the manifest's) is the one that failed (a changed definition, or a stop
  // of the orchestrator, forgets it), else the text of its last download while that download
  // failed (the download map holds it until the next attempt, and not once the service is stopped
  // on request); else none.
  std::optional<std::string> start_failure(std::string_view name, const Service& definition) const;
  // Binary instances whose process ended without a stop request are remembered by name
  // (ServiceNotes): a pass records each one it finds dead; the step restarts it as its restart
  // policy allows (the record carried on into the new marker) or keeps it down, and the queries
  // show it as Failed with that record and how its process ended meanwhile. A successful
  // start_instance, a stop on request, a changed definition or the service's leaving the manifest
  // forgets it. These three keep each service's end record file (store/end_record_file.h) in
  // step, so that the verdict outlives this orchestrator: with_config loads the records that an
  // earlier one left (ended_records.cc).
  // Remembers the end of `name`, in memory at once and then in its file (a failed write: WARN
  // "Failed to save the end record of service '{}': {}").
  boost::asio::awaitable<void> remember_end(std::string name, EndedInstance ended) const;
  // Forgets the end of `name` (a failed removal: WARN "Failed to remove the end record of service
  // '{}': {}"). Touches no file when none is remembered.
  boost::asio::awaitable<void> forget_end(std::string name) const;
  // forget_end of every remembered name that `keep` refuses.
  boost::asio::awaitable<void> forget_ends_unless(std::function<bool(const std::string&)> keep) const;

  // --- Requests on one service (service_requests.cc) ----------------------------------------------
  // Services stopped on request: the step does not start one. A stop on request makes the service
  // one at once (request_stop, before its caller waits for the service's lock), a start on request
  // that takes ends it, and so does every start of the loop.
  bool stopped_on_request(std::string_view name) const;
  void request_stop(std::string name) const;
  // The stop's work, under the service's lock: forgets the service's failed start, its wait for a
  // dependency and its end (forget_end), looks it up as get_service does (ServiceNotFound "Service
  // '{}' not found") and stops what its marker records (stop_recorded) within `timeout`.
  boost::asio::awaitable<Status> stop_on_request(std::string name, Duration timeout) const;
  // A start asked for, under the service's lock: start_instance of `service`. When it succeeds, or
  // only sets its download going (Wait::UnderWay: the loop starts it once the download is done),
  // the service is no longer stopped on request.
  boost::asio::awaitable<Result<ServiceInstance>> start_on_request(const Service& service) const;
  // The service is meant to run although its start on request did not happen (a restart that
  // failed half way): it is no longer stopped on request, and the loop starts it once it can.
  void withdraw_stop(std::string_view name) const;

  // --- Starting one service (start_instance.cc) -------------------------------------------------
  // The controller's start of `service` (co_await it directly), remembered by name: a failure's
  // text becomes the service's start error, which get_service and list_services show as state
  // Failed with that error_message while the service has no marker; a success, or a start that
  // only set the service's download going (an error marked CorvaneError::Wait::UnderWay: it
  // shows as Downloading) or waits for a download's retry (Wait::Backoff), forgets it. A success forgets an ended
  // instance too. The caller holds the service's lock. A binary instance started is watched (exit_watches), and its
  // first health check, when it falls due before the loop's next tick, wakes the loop then (LoopSlot::wake_at).
  // `restart` goes into the fresh marker (ServiceController::start), and so does `shared`, the reading of the process
  // table that the starts of a pass share (none: the start reads the table itself).
  boost::asio::awaitable<Result<ServiceInstance>> start_instance(const Service& service, RestartInfo restart = {},
                                                                 SharedOwnScan* shared = nullptr) const;
  // Whether a changed definition can start before its running instance is stopped: the
  // controller's ready_to_start (the archive fetched and unpacked, the program found), remembered
  // as start_instance remembers a start. Its error is that of ready_to_start. The queries show
  // the reason on the running instance while its marker records another definition. The caller
  // holds the service's lock.
  boost::asio::awaitable<Status> ready_for_change(const Service& service) const;
  // The controller's stop of what the marker of `definition`'s service records, its watch ended
  // first (so that the end a stop causes wakes nothing). The caller holds the service's lock.
  // With Later, the caller looks for the unrecorded processes itself (ServiceController::stop).
  boost::asio::awaitable<Status> stop_recorded(
      const Service& definition, Duration timeout,
      ServiceController::Unrecorded unrecorded = ServiceController::Unrecorded::Now) const;

  // --- The loop (reconcile_loop.cc) -------------------------------------------------------------
  // Starts the loop task: every reconcile_interval (first tick at once, missed ticks skipped) it
  // writes the heartbeat and runs one pass limited to twice the interval. Empties the set of
  // services stopped on request. Errors: State "Reconciler is already running" (a loop task is
  // registered, running or ended, until stop()); Config "Invalid reconcile interval: {}" (the
  // interval does not parse) and "Invalid reconcile interval: must be greater than 0"; the
  // directory claim's failure, unchanged, once it is lost.
  //
  // Before every pass the loop asks the directory claim; once it is lost the loop ends with
  // ERROR "Reconciliation loop halted: {failure}; services are left as they are" and closes the
  // exit watches: nothing is started or stopped from then on.
  boost::asio::awaitable<Status> start() const;
  // Cancels the loop, waits for its task to end (WARN "Reconciliation task did not finish within
  // timeout" after 10 s, then goes on waiting: no service is stopped while a pass may still act),
  // then stops every running service (stop_all_services) and gives that result. A start()
  // arriving meanwhile waits until the stop is over; is_running() gives false from the moment the
  // stop takes the loop's task, without waiting for the rest. Once the directory claim is
  // lost it stops nothing (the services may be another orchestrator's now) and fails with State
  // "{the claim's failure}; its services were left running".
  boost::asio::awaitable<Status> stop() const;
  // True while a loop task runs whose heartbeat is at most three intervals old (or not yet
  // written), the age measured on the monotonic clock, so a step of the wall clock changes
  // nothing; false, with WARN "Reconciliation loop appears HUNG ...", when it is older; false
  // without a log when no loop runs. Never fails.
  boost::asio::awaitable<bool> is_running() const;
  // Cancels the loop: its task starts nothing more and ends; every service is left as it is.
  void cancel_loop() const;
  // cancel_loop, then waits for the loop's task to end (however long a pass still takes, so that
  // nothing is started after the return) and forgets it. Stops no service: the services run on
  // without this orchestrator.
  boost::asio::awaitable<void> leave() const;

  // --- One pass (reconcile_pass.cc) --------------------------------------------------------------
  // Discovers the running instances, reconciles every service of one manifest snapshot (at most
  // min(10, max_parallel_downloads) at once, each step limited to 30 s), then stops the discovered
  // instances that did not come out of their step reconciled. Gives one result per step, then one
  // per stop. Fails only with discovery's error. Actions are skipped once the loop is stopping.
  boost::asio::awaitable<Result<std::vector<ReconcileResult>>> reconcile() const;
  // (dead_instances.cc) Discovery's verdicts (InstanceDiscovery::discover), then the clean-up of
  // the instances it found dead (DeadCleanup::clean_up), each leftover group given the shorter of
  // its definition's shutdown_timeout (the manifest's, when the service is listed) and
  // forced_shutdown_timeout: `ended` holds the binary instances whose markers it removed. Fails
  // only with discovery's error. Call it holding no service's lock.
  boost::asio::awaitable<Result<Discovered>> discover() const;
  // The clean-up of one instance found dead (DeadCleanup::cleanup_dead_held, with that grace), for
  // a caller that holds the service's lock.
  // `scan`: a reading of the process table that the clean-up's look for leftovers asks first and
  // a start that follows shares (none: the look reads the table itself).
  boost::asio::awaitable<Result<std::optional<InstanceMarker>>> cleanup_dead_held(
      const InstanceMarker& verified, std::shared_ptr<SharedOwnScan> scan = nullptr) const;

  // --- Stopping everything (stop_all.cc) ---------------------------------------------------------
  // First waits for every operation on a service that holds or waits for its lock then (a start on
  // request, the restart after an exit, a step that outlived its pass), so that what a start under
  // way launches has its marker before discovery looks. Then stops every instance that discovery
  // finds, ten at a time, each under its service's lock and
  // with the shorter of its definition's shutdown_timeout (the manifest's when the service is
  // listed) and forced_shutdown_timeout. What no marker records (ServiceController::
  // stop_unrecorded) is looked for once every recorded instance has ended, from one reading of the
  // process table shared by all. Single failures are logged; fails only with discovery's error.
  boost::asio::awaitable<Status> stop_all_services() const;

  // --- Service queries (service_queries.cc) -----------------------------------------------------
  // One service as it is now: a manifest service with the manifest's definition (Running from its
  // marker, with start_failure as its error_message while the marker records another definition;
  // else Downloading while its archive downloads, else Failed with start_failure, else Stopped,
  // with the step's "Waiting for dependency: ..." as error_message while it waits);
  // else a service that has
  // left the manifest but still has a marker, with the definition rebuilt from it; else none.
  // Never fails: store and conversion errors are logged or dropped.
  boost::asio::awaitable<std::optional<ServiceInstance>> get_service(std::string name) const;
  // The same against one manifest snapshot (null: none set), as a pass reads its dependencies.
  boost::asio::awaitable<std::optional<ServiceInstance>> get_service(std::string name,
                                                                     std::shared_ptr<const Manifest> manifest) const;
  // Every manifest service as get_service gives it, then every marker of a service that is not in
  // the manifest (every marker when no manifest is set). No order, no paging; never fails.
  boost::asio::awaitable<std::vector<ServiceInstance>> list_services() const;
  // Runs the manifest's health check of `name` now and stores the result in its marker (when the
  // marker is still the probed instance's). Errors: ServiceNotFound "Service '{}' not found" (not
  // in the manifest), Service "Service is not running" (no running instance: no marker, so the
  // service shows as Stopped, Downloading or Failed; nothing is probed), the checker's own error.
  // A service that has no check to run (health/check_scope.h) gives its recorded health unprobed.
  // A stored result that changes the service's health status asks the loop for a pass.
  boost::asio::awaitable<Result<HealthInfo>> check_health_service(std::string name) const;
  // The reconciler's status (status_query.cc): marker counts over one manifest snapshot (markers
  // that cannot be loaded: ERROR "Failed to load service markers for status: {}" and none),
  // the manifest's version, the last and next pass times and is_running(). Never fails.
  boost::asio::awaitable<ReconcilerStatus> get_status() const;
  // The last `lines` lines of the manifest service's stdout.log, then of its stderr.log (only the
  // two current files), each decoded lossily (U+FFFD for bytes that are not UTF-8), as entries
  // stamped now with level "info" / "error" and source stdout / stderr. A missing file counts as
  // empty. Errors: Manifest "No manifest loaded", Service "Service not found in manifest",
  // Io for a file that cannot be opened or read. Reads only the files' tails, on the blocking pool.
  boost::asio::awaitable<Result<std::vector<LogEntry>>> list_service_logs(std::string name, std::uint64_t lines) const;

  // An instance of `service` that does not run: state Stopped or Downloading, the definition's
  // port, health unknown, a fresh restart record; Failed with its start's error text as
  // error_message.
  static ServiceInstance create_stopped_instance(const Service& service);
  static ServiceInstance create_downloading_instance(const Service& service);
  static ServiceInstance create_failed_instance(const Service& service, std::string start_error);

  // The marker of `name` through the store's cache (on the blocking pool when not cached): none when there is none
  // or it was corrupt (the store has logged why), or the store's error.
  boost::asio::awaitable<Result<std::optional<InstanceMarker>>> load_marker(std::string name) const;
  // Every marker from the store (its cache when warm); when the load fails, ERROR "{failure}: {error}"
  // and no markers.
  boost::asio::awaitable<std::shared_ptr<const MarkerMap>> load_markers_or_none(std::string_view failure) const;

 private:
  struct Shared {
    Shared(std::shared_ptr<InstanceStore> store, std::shared_ptr<ServiceController> controller,
           std::shared_ptr<InstanceDiscovery> discovery, std::shared_ptr<DeadCleanup> cleanup,
           std::shared_ptr<async::KeyedMutex> locks, std::shared_ptr<const Clock> clock)
        : clock(std::move(clock)),
          store(std::move(store)),
          controller(std::move(controller)),
          discovery(std::move(discovery)),
          cleanup(std::move(cleanup)),
          service_locks(std::move(locks)),
          health_checker(this->controller->context().blocking, this->clock),
          exit_watches(this->controller->context().io, this->controller->context().process_env) {}

    std::shared_ptr<const Clock> clock;
    std::shared_ptr<InstanceStore> store;
    std::shared_ptr<ServiceController> controller;
    std::shared_ptr<InstanceDiscovery> discovery;
    std::shared_ptr<DeadCleanup> cleanup;
    std::shared_ptr<async::KeyedMutex> service_locks;
    health::HealthChecker health_checker;
    PolicyEnforcer policy_enforcer;
    RestartWaits restart_waits;
    ManifestSlot manifest;
    LoopSlot loop;
    TimeCell last_reconciliation;
    SteadyCell heartbeat;
    ServiceNotes notes;
    ExitWatches exit_watches;
    DirectoryClaim directory_claim;
  };

  Reconciler(ReconcilerConfig config, std::shared_ptr<Shared> shared)
      : config_(std::move(config)), shared_(std::move(shared)) {}

  // Has the end of a watched process run the service's step (exit_step.h), for as long as the
  // reconciler lives: the callback holds it weakly.
  void wake_steps_on_exit() const;

  // Stores `health` into the marker of `name` under the service's lock, when that marker still
  // records the probed instance (same PID and start time).
  boost::asio::awaitable<void> save_health(std::string name, ServiceStatus probed, HealthInfo health) const;

  // --- The loop's own state (reached by the loop's files through LoopState, loop_state.h) ------
  // What the reconciler remembers of each service between its steps.
  ServiceNotes& notes() const { return shared_->notes; }
  // When each service's restart backoff ends, on the monotonic clock (restart_waits.h).
  RestartWaits& restart_waits() const { return shared_->restart_waits; }
  LoopSlot& loop_slot() const { return shared_->loop; }
  // The loop's heartbeat, written before each pass on the monotonic clock (only its age is read),
  // and the wall-clock moment each pass began.
  SteadyCell& heartbeat() const { return shared_->heartbeat; }
  TimeCell& last_reconciliation() const { return shared_->last_reconciliation; }
  // A watch on the process of every live binary instance while the loop runs: a start watches
  // the instance it started, a pass every instance it found running without one, a stop ends the
  // watch first (stop_recorded). The end of a watched process runs that service's step at once
  // (exit_step.h).
  ExitWatches& exit_watches() const { return shared_->exit_watches; }
  friend class LoopState;

  ReconcilerConfig config_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane
