// Orchestrator: the top-level object of the orchestrator library. It owns the configuration, the
// host platform, the per-process secret, the manifest history (Store), the reconciler, the manifest
// intake, the slots of its two background loops (manifest refresh, LAN IP monitor), their
// cancellation token, and the cells the loops and the status share.
//
// An Orchestrator is a cheap handle: copies (and clone_for_task) share every member but the
// configuration and the platform, which are copied. The desktop shell and the control API hold one
// handle each; background loops get a task copy. Every operation may run on any executor, several
// at once; the cells lock themselves and no lock is held across a call into another component,
// except where an operation says so.
//
// The operations live in their own files: lifecycle.cc (start, stop, restart), resets.cc,
// refresh.cc (refresh_manifest and the refresh loop), service_operations.cc, overrides.cc,
// status.cc.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "manifest/platform.h"
#include "manifest/service_overrides.h"
#include "orchestrator/config.h"
#include "orchestrator/data_dir_lock.h"
#include "orchestrator/last_lan_ip.h"
#include "orchestrator/overrides_change.h"
#include "orchestrator/manifest_intake.h"
#include "orchestrator/orchestrator_cells.h"
#include "orchestrator/orchestrator_status.h"
#include "orchestrator/store.h"
#include "orchestrator/transient_secret.h"
#include "platform/lan_ip.h"
#include "reconciler/loop/reconciler.h"
#include "reconciler/records/log_entry.h"
#include "util/error.h"
#include "util/time.h"

namespace corvane {

inline constexpr std::string_view kLifecycleTarget = "corvane::orchestrator::lifecycle";

// What the orchestrator needs of its surroundings besides its configuration.
struct OrchestratorContext {
  // Executors, process environment and log relay of the reconciler's controller; its `io` also
  // runs the background loops.
  ControllerContext controller;
  // The LAN IP detection; LinuxLanIp when empty. Tests substitute their own.
  std::shared_ptr<const platform::LanIpSource> lan_ip;
};

class Orchestrator {
 public:
  // Platform::detect; DataDirLock::acquire on data_dir, held for as long as any copy lives and
  // checked by the reconciler's directory claim before every pass (its
  // State errors, such as "Data directory '{dir}' is in use by another Corvane orchestrator (pid
  // {pid})", unchanged; nothing else is built then); Store::with_config on data_dir (its State
  // errors, unchanged; nothing else is built then); Reconciler::with_config with
  // config.reconciler_config() (its errors, unchanged; the store is closed again and the lock
  // released); a new secret; empty task slots; a fresh token; started_at = now. Logs nothing of
  // its own and starts nothing.
  static boost::asio::awaitable<Result<Orchestrator>> with_config(OrchestratorConfig config,
                                                                  OrchestratorContext context);

  const OrchestratorConfig& config() const { return config_; }
  const Platform& platform() const { return platform_; }
  const TransientSecret& transient_secret() const { return *shared_->secret; }
  const std::shared_ptr<Store>& store() const { return shared_->store; }
  const Reconciler& reconciler() const { return shared_->reconciler; }
  ManifestIntake& intake() const { return *shared_->intake; }
  Timestamp started_at() const { return shared_->started_at; }
  // The start of the latest refresh attempt (the loop's or a request's); none before the first.
  TimeCell& last_manifest_refresh() const { return shared_->last_manifest_refresh; }
  LastLanIp& last_lan_ip() const { return *shared_->last_lan_ip; }
  FailureCount& refresh_failure_count() const { return shared_->refresh_failure_count; }

  // True while the refresh loop's slot holds a handle (also of an ended task), else the
  // reconciler's answer (a hung loop counts as not running). The IP monitor's slot is not asked.
  // Never waits for a start or a stop under way: the probes and the status ask it.
  boost::asio::awaitable<bool> is_running() const;
  // A copy sharing every cell, the store, the reconciler, the secret and the current token.
  Orchestrator clone_for_task() const { return *this; }

  // --- Manifests (ManifestIntake) ----------------------------------------------------------------
  boost::asio::awaitable<Result<Manifest>> set_manifest(Manifest manifest) const;
  boost::asio::awaitable<Result<Manifest>> set_manifest_from_file(std::string path) const;
  boost::asio::awaitable<Result<Manifest>> set_manifest_from_url(std::string url) const;
  // See refresh.h.
  boost::asio::awaitable<Result<Manifest>> refresh_manifest() const;

  // --- Lifecycle (lifecycle.h) -------------------------------------------------------------------
  boost::asio::awaitable<Status> start() const;
  boost::asio::awaitable<Status> stop() const;
  boost::asio::awaitable<Status> restart() const;

  // --- Resets (resets.h), each refused while is_running() --------------------------------------
  boost::asio::awaitable<Status> reset_database() const;
  boost::asio::awaitable<Status> reset_cache() const;
  boost::asio::awaitable<Status> reset_data() const;

  // --- Services (service_operations.h) -----------------------------------------------------------
  boost::asio::awaitable<std::optional<ServiceInstance>> get_service(std::string name) const;
  boost::asio::awaitable<std::vector<ServiceInstance>> list_services() const;
  boost::asio::awaitable<Status> start_service(std::string name) const;
  boost::asio::awaitable<Status> stop_service(std::string name) const;
  boost::asio::awaitable<Status> restart_service(std::string name) const;
  boost::asio::awaitable<Result<HealthInfo>> check_health_service(std::string name) const;
  boost::asio::awaitable<Result<std::vector<LogEntry>>> list_service_logs(std::string name, std::uint64_t lines) const;

  // --- Overrides (overrides.h) ---------------------------------------------------------------------
  // Blocking (one SQLite read): call it on the blocking pool or accept the short block.
  Result<std::optional<ServiceOverrides>> get_service_overrides() const;
  Result<std::optional<std::shared_ptr<const std::string>>> get_service_overrides_json() const;
  boost::asio::awaitable<Result<OverridesChange>> set_service_overrides(ServiceOverrides overrides) const;
  boost::asio::awaitable<Status> clear_service_overrides() const;

  // --- Status (status.h) ---------------------------------------------------------------------------
  boost::asio::awaitable<OrchestratorStatus> get_status() const;

  // The slots and the token, for the lifecycle and the tests.
  TaskSlot& refresh_task() const { return shared_->refresh_task; }
  TaskSlot& ip_monitor_task() const { return shared_->ip_monitor_task; }
  RenewableToken& cancellation_token() const { return shared_->token; }
  RestoreOnce& manifest_restored() const { return shared_->manifest_restored; }
  // Held by start, stop and each reset for the whole of its run (see lifecycle.h).
  async::AsyncMutex& lifecycle_mutex() const { return shared_->lifecycle; }
  const std::shared_ptr<const platform::LanIpSource>& lan_ip() const { return shared_->lan_ip; }
  const boost::asio::any_io_executor& executor() const { return shared_->io; }
  async::BlockingExecutor blocking() const { return reconciler().blocking(); }

 private:
  struct Shared {
    // First, so it is released last; the reconciler's directory claim shares it.
    std::shared_ptr<const DataDirLock> data_dir_lock;
    std::shared_ptr<Store> store;
    Reconciler reconciler;
    std::shared_ptr<const TransientSecret> secret;
    std::shared_ptr<const platform::LanIpSource> lan_ip;
    std::shared_ptr<LastLanIp> last_lan_ip;
    std::shared_ptr<ManifestIntake> intake;
    boost::asio::any_io_executor io;
    TaskSlot refresh_task;
    TaskSlot ip_monitor_task;
    RenewableToken token;
    Timestamp started_at;
    TimeCell last_manifest_refresh;
    RestoreOnce manifest_restored;
    FailureCount refresh_failure_count;
    async::AsyncMutex lifecycle;
  };

  Orchestrator(OrchestratorConfig config, Platform platform, std::shared_ptr<Shared> shared)
      : config_(std::move(config)), platform_(std::move(platform)), shared_(std::move(shared)) {}

  OrchestratorConfig config_;
  Platform platform_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane
