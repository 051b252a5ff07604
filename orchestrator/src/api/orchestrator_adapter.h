// OrchestratorAdapter: the control API's seam (ApiOrchestrator) over the real Orchestrator. Every
// call runs on the orchestrator's executor, in a task of its own, and resumes the caller on the
// caller's executor; a task whose caller has stopped waiting still runs to its end.
#pragma once

#include "api/api_orchestrator.h"
#include "orchestrator/orchestrator.h"

namespace corvane::api {

class OrchestratorAdapter : public ApiOrchestrator {
 public:
  explicit OrchestratorAdapter(Orchestrator orchestrator) : orchestrator_(std::move(orchestrator)) {}

  boost::asio::awaitable<bool> is_running() override;
  boost::asio::awaitable<bool> reconciler_is_running() override;
  boost::asio::awaitable<std::optional<TimePoint>> last_reconciliation_at() override;
  boost::asio::awaitable<std::vector<ServiceInstance>> list_services() override;
  boost::asio::awaitable<std::optional<ServiceInstance>> get_service(std::string name) override;
  boost::asio::awaitable<Status> start_service(std::string name) override;
  boost::asio::awaitable<Status> stop_service(std::string name) override;
  boost::asio::awaitable<Status> restart_service(std::string name) override;

  boost::asio::awaitable<Result<std::optional<Manifest>>> latest_manifest() override;
  boost::asio::awaitable<Result<std::vector<Manifest>>> manifest_history() override;
  boost::asio::awaitable<Result<Manifest>> set_manifest(Manifest manifest) override;
  boost::asio::awaitable<Result<Manifest>> set_manifest_from_file(std::string path) override;
  boost::asio::awaitable<Result<Manifest>> set_manifest_from_url(std::string url) override;
  boost::asio::awaitable<Result<Manifest>> refresh_manifest() override;
  boost::asio::awaitable<OrchestratorStatus> get_status() override;
  boost::asio::awaitable<Status> run_operation(OrchestratorOperation operation) override;
  // --- Health checks, logs and service overrides ---------------------------------------------------
  boost::asio::awaitable<Result<HealthInfo>> check_health_service(std::string name) override;
  boost::asio::awaitable<Result<std::vector<LogEntry>>> list_service_logs(std::string name,
                                                                          std::uint64_t lines) override;
  boost::asio::awaitable<Result<std::optional<std::shared_ptr<const std::string>>>> get_service_overrides_json()
      override;
  boost::asio::awaitable<Result<OverridesChange>> set_service_overrides(ServiceOverrides overrides) override;
  boost::asio::awaitable<Status> clear_service_overrides() override;

 private:
  Orchestrator orchestrator_;
};

}  // namespace corvane::api
