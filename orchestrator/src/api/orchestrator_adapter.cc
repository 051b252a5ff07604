#include "api/orchestrator_adapter.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/async/runtime.h"

namespace corvane::api {

namespace {

// The task that owns its copy of the handle, so it outlives a caller that stops waiting.
template <class T, class Call>
boost::asio::awaitable<T> owning_task(Orchestrator orchestrator, Call call) {
  co_return co_await call(orchestrator);
}

// Runs `call(orchestrator)` on the orchestrator's executor and resumes on the caller's.
template <class Call>
auto on_orchestrator(const Orchestrator& orchestrator, Call call)
    -> decltype(call(std::declval<const Orchestrator&>())) {
  using T = typename decltype(call(std::declval<const Orchestrator&>()))::value_type;
  co_return co_await boost::asio::co_spawn(orchestrator.executor(),
                                           owning_task<T>(orchestrator.clone_for_task(), std::move(call)),
                                           boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<bool> OrchestratorAdapter::is_running() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) { return o.is_running(); });
}

boost::asio::awaitable<bool> OrchestratorAdapter::reconciler_is_running() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) { return o.reconciler().is_running(); });
}

boost::asio::awaitable<std::optional<ApiOrchestrator::TimePoint>> OrchestratorAdapter::last_reconciliation_at() {
  const std::optional<Timestamp> at = orchestrator_.reconciler().last_reconciliation().get();
  if (!at) co_return std::nullopt;
  co_return std::chrono::time_point_cast<TimePoint::duration>(*at);
}

boost::asio::awaitable<std::vector<ServiceInstance>> OrchestratorAdapter::list_services() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) { return o.list_services(); });
}

boost::asio::awaitable<std::optional<ServiceInstance>> OrchestratorAdapter::get_service(std::string name) {
  return on_orchestrator(orchestrator_, [name = std::move(name)](const Orchestrator& o) { return o.get_service(name); });
}

boost::asio::awaitable<Status> OrchestratorAdapter::start_service(std::string name) {
  return on_orchestrator(orchestrator_, [name = std::move(name)](const Orchestrator& o) { return o.start_service(name); });
}

boost::asio::awaitable<Status> OrchestratorAdapter::stop_service(std::string name) {
  return on_orchestrator(orchestrator_, [name = std::move(name)](const Orchestrator& o) { return o.stop_service(name); });
}

boost::asio::awaitable<Status> OrchestratorAdapter::restart_service(std::string name) {
  return on_orchestrator(orchestrator_,
                         [name = std::move(name)](const Orchestrator& o) { return o.restart_service(name); });
}

// --- Health checks, logs and service overrides -----------------------------------------------------

boost::asio::awaitable<Result<HealthInfo>> OrchestratorAdapter::check_health_service(std::string name) {
  return on_orchestrator(orchestrator_,
                         [name = std::move(name)](const Orchestrator& o) { return o.check_health_service(name); });
}

boost::asio::awaitable<Result<std::vector<LogEntry>>> OrchestratorAdapter::list_service_logs(std::string name,
                                                                                            std::uint64_t lines) {
  return on_orchestrator(orchestrator_, [name = std::move(name), lines](const Orchestrator& o) {
    return o.list_service_logs(name, lines);
  });
}

boost::asio::awaitable<Result<std::optional<ServiceOverrides>>> OrchestratorAdapter::get_service_overrides() {
  auto read = [o = orchestrator_.clone_for_task()] { return o.get_service_overrides(); };
  auto reading = async::run_blocking(orchestrator_.blocking(), std::move(read));
  co_return co_await std::move(reading);
}

boost::asio::awaitable<Status> OrchestratorAdapter::set_service_overrides(ServiceOverrides overrides) {
  return on_orchestrator(orchestrator_, [overrides = std::move(overrides)](const Orchestrator& o) {
    return o.set_service_overrides(overrides);
  });
}

boost::asio::awaitable<Status> OrchestratorAdapter::clear_service_overrides() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) { return o.clear_service_overrides(); });
}

}  // namespace corvane::api
