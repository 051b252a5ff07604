// What the control API asks of the orchestrator: the seam between the API's threads and the
// orchestrator's core. The real Orchestrator is plugged in through an adapter; tests use a fake.
//
// Thread rules: every call may come from any thread of the API's own io_context, for many
// requests at once. An implementation moves to its own executor for what it reads and resumes the
// caller on the caller's executor. An operation it starts runs to its end there even when the
// API stops waiting (the 408 time-out) or the waiting coroutine is destroyed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "orchestrator/orchestrator_status.h"
#include "orchestrator/overrides_change.h"
#include "manifest/service_overrides.h"
#include "reconciler/records/log_entry.h"
#include "reconciler/records/service_status.h"
#include "util/error.h"

namespace corvane::api {

// The operations on the orchestrator as a whole that the control API runs.
enum class OrchestratorOperation { Start, Stop, Restart, ResetDatabase, ResetCache, ResetData };

class ApiOrchestrator {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~ApiOrchestrator() = default;

  // Orchestrator::is_running: the manifest refresh loop's task is held, or else the reconciliation
  // loop reports itself running.
  virtual boost::asio::awaitable<bool> is_running() = 0;
  // Reconciler::is_running: the loop's task exists, has not finished, and its heartbeat is absent or
  // not older than three reconcile intervals.
  virtual boost::asio::awaitable<bool> reconciler_is_running() = 0;
  // The moment the reconciliation loop began its latest pass (`reconciler.last_reconciliation_at` of
  // Orchestrator::get_status, gathered afresh); nullopt before the first pass.
  virtual boost::asio::awaitable<std::optional<TimePoint>> last_reconciliation_at() = 0;

  // Orchestrator::list_services / get_service: the manifest's services with their runtime state,
  // then the instances whose marker outlives the manifest; none for a name known to neither.
  virtual boost::asio::awaitable<std::vector<ServiceInstance>> list_services() = 0;
  virtual boost::asio::awaitable<std::optional<ServiceInstance>> get_service(std::string name) = 0;
  // Orchestrator::start_service / stop_service / restart_service, with their error texts
  // ("Service '{name}' error: Failed to start: ..."). Each runs to its end on the orchestrator's
  // executor even when the caller stops waiting.
  virtual boost::asio::awaitable<Status> start_service(std::string name) = 0;
  virtual boost::asio::awaitable<Status> stop_service(std::string name) = 0;
  virtual boost::asio::awaitable<Status> restart_service(std::string name) = 0;

  // Store::get_latest_manifest and Store::list_manifests (newest applied_at first): the history's
  // platform-resolved copies, never the rendered copy the reconciler runs; the Store's errors.
  virtual boost::asio::awaitable<Result<std::optional<Manifest>>> latest_manifest() = 0;
  virtual boost::asio::awaitable<Result<std::vector<Manifest>>> manifest_history() = 0;
  // Orchestrator::set_manifest / set_manifest_from_file / set_manifest_from_url /
  // refresh_manifest: the platform-resolved copy as applied, or the intake's error (every road
  // validates). Each runs to its end even when the caller stops waiting; a failure changes nothing.
  virtual boost::asio::awaitable<Result<Manifest>> set_manifest(Manifest manifest) = 0;
  virtual boost::asio::awaitable<Result<Manifest>> set_manifest_from_file(std::string path) = 0;
  virtual boost::asio::awaitable<Result<Manifest>> set_manifest_from_url(std::string url) = 0;
  virtual boost::asio::awaitable<Result<Manifest>> refresh_manifest() = 0;
  // Orchestrator::get_status; never fails.
  virtual boost::asio::awaitable<OrchestratorStatus> get_status() = 0;
  // Orchestrator::start, stop, restart, reset_database, reset_cache, reset_data, with their errors
  // (a reset while the orchestrator runs: State "Cannot reset {what} while orchestrator is
  // running"). Each runs to its end even when the caller stops waiting.
  virtual boost::asio::awaitable<Status> run_operation(OrchestratorOperation operation) = 0;
  // --- Health checks, logs and service overrides ---------------------------------------------------
  // Orchestrator::check_health_service: the manifest's check of a running service, run now and
  // stored in its marker. Errors: "Service '{name}' not found" (not in the manifest), "Service
  // '{name}' error: Service is not running", the checker's own.
  virtual boost::asio::awaitable<Result<HealthInfo>> check_health_service(std::string name) = 0;
  // Orchestrator::list_service_logs: the last `lines` lines of stdout.log, then of stderr.log.
  // Errors: "Manifest error: No manifest loaded", "Service '{name}' error: Service not found in
  // manifest", an I/O error of a file that cannot be read.
  virtual boost::asio::awaitable<Result<std::vector<LogEntry>>> list_service_logs(std::string name,
                                                                                  std::uint64_t lines) = 0;
  // Orchestrator::get_service_overrides_json (read on the blocking pool; the text is shared, never
  // to be changed), set_service_overrides (refused when the newest manifest cannot be
  // rendered with them) and clear_service_overrides (stored, then re-applied while the
  // reconciliation loop runs).
  virtual boost::asio::awaitable<Result<std::optional<std::shared_ptr<const std::string>>>>
  get_service_overrides_json() = 0;
  virtual boost::asio::awaitable<Result<OverridesChange>> set_service_overrides(ServiceOverrides overrides) = 0;
  virtual boost::asio::awaitable<Status> clear_service_overrides() = 0;
};

}  // namespace corvane::api
