// The reconcile step: the service's lock, the decision, and the action in a task of its own.
#include "reconciler/loop/reconcile_step.h"

#include "reconciler/health/check_scope.h"
#include "reconciler/loop/step_actions.h"
#include "util/async/task.h"
#include "util/log.h"

namespace corvane {
namespace {

constexpr Duration kFallbackStopTimeout = std::chrono::seconds(30);

// Whether `health` calls for a restart by policy: unhealthy for enough checks in a row, by a
// check that had something to probe (no restart gives an instance a port it lacks).
bool unhealthy_for_restart(const Service& service, const ServiceInstance& instance, const HealthInfo& health) {
  return health::has_health_check(service) && health::has_probe_target(service.health_check, instance.status.port) &&
         PolicyEnforcer::unhealthy_enough(health, service.health_check);
}

// Whether a check of the service is due; never for a service that has no check to run.
bool check_due(const Reconciler& reconciler, const Service& service, const HealthInfo& health) {
  return health::has_health_check(service) && reconciler.health_checker().should_check(health, service.health_check);
}

boost::asio::awaitable<StepDecision> decide_without_instance(const Reconciler& reconciler, const PassContext& pass,
                                                             const Service& service) {
  const std::string& name = service.name;
  if (reconciler.stopped_on_request().contains(name)) {
    log::debug(kReconcilerTarget, "Service '{}' was intentionally stopped, not auto-restarting", name);
    co_return StepDecision{};
  }
  // Another operation may have started the service since discovery looked (a restart that was
  // still running then): its marker is the record, and the next pass adopts it.
  Result<std::optional<InstanceMarker>> marker = co_await reconciler.load_marker(name);
  if (!marker) {
    // Neither absent nor corrupt (the store has logged why): what runs is left as it is.
    log::debug(kReconcilerTarget, "Service '{}' has a marker that cannot be read, nothing decided", name);
    co_return StepDecision{};
  }
  if (*marker) {
    log::debug(kReconcilerTarget, "Service '{}' was started since discovery, nothing decided", name);
    co_return StepDecision{};
  }
  // An early step may have started it (and seen it end) while this pass was under way.
  const std::optional<Clock::SteadyTime> started = reconciler.started_by_step().get(name);
  if (pass.began && started && *started > *pass.began) {
    log::debug(kReconcilerTarget, "Service '{}' was started since this pass began; the next pass reconciles it",
               name);
    co_return StepDecision{};
  }
  std::optional<RestartInfo> after_end;
  if (std::optional<EndedInstance> ended = reconciler.ended_instances().get(name)) {
    if (ended->runtime_hash != service.calculate_runtime_hash()) {
      co_await reconciler.forget_end(name);  // a changed definition starts afresh
    } else {
      after_end = PolicyEnforcer::record_after_run(service.restart, ended->restart, ended->started_at, ended->ended_at);
      if (!reconciler.may_restart(service, *after_end)) {
        log::debug(kReconcilerTarget, "Service '{}' ended and its restart policy keeps it down", name);
        StepDecision down;
        down.kept_down = true;
        co_return down;
      }
    }
  }
  if (reconciler.controller()->is_downloading(name)) {
    log::debug(kReconcilerTarget, "Service '{}' is currently downloading, skipping start", name);
    co_return StepDecision{};
  }
  for (const std::string& dependency : service.depends_on) {
    std::optional<ServiceInstance> found = co_await reconciler.get_service(dependency, pass.manifest);
    if (std::optional<std::string> reason = unmet_dependency(dependency, found)) {
      log::debug(kReconcilerTarget, "Service '{}' waiting for dependencies: {}", name, *reason);
      co_return StepDecision{ReconcileAction::waiting_for_dependency(std::move(*reason))};
    }
  }
  StepDecision start{ReconcileAction::Kind::Start};
  start.ended_record = std::move(after_end);
  co_return start;
}

boost::asio::awaitable<StepDecision> decide_with_instance(const Reconciler& reconciler, const Service& service,
                                                          const ServiceInstance& instance) {
  const std::string& name = service.name;
  StepDecision decision;
  Result<std::optional<InstanceMarker>> loaded = co_await reconciler.load_marker(name);
  if (loaded) decision.marker = std::move(*loaded);
  if (decision.marker) {
    const std::string hash = service.calculate_runtime_hash();
    if (decision.marker->service_runtime_hash != hash) {
      log::info(kReconcilerTarget, "Service '{}' configuration changed (hash: {} -> {}), needs restart", name,
                decision.marker->service_runtime_hash, hash);
      decision.action = ReconcileAction::Kind::Restart;
      co_return decision;
    }
  }
  // The records stored in the marker are the newest: a check or a restart since discovery wrote them.
  const HealthInfo& health = decision.marker ? decision.marker->health : instance.status.health;
  const RestartInfo& restart = decision.marker ? decision.marker->restart : instance.status.restart;
  const bool failed = instance.status.state == ServiceState::Failed;
  const bool unhealthy = unhealthy_for_restart(service, instance, health);
  if ((failed || unhealthy) && reconciler.may_restart(service, restart)) {
    decision.action = ReconcileAction::Kind::Restart;
    decision.by_policy = true;
  } else if (check_due(reconciler, service, health)) {
    decision.action = ReconcileAction::Kind::HealthCheck;
  }
  co_return decision;
}

bool starts_something(const ReconcileAction& action) {
  return action.kind() == ReconcileAction::Kind::Start || action.kind() == ReconcileAction::Kind::Restart;
}

// Decision and action, holding the service's lock from end to end.
boost::asio::awaitable<ReconcileResult> locked_step(Reconciler reconciler, PassContext pass, Service service,
                                                    std::optional<ServiceInstance> instance,
                                                    async::KeyedMutex::Guard guard) {
  const std::string& name = service.name;
  StepDecision decision;
  if (instance) {
    decision = co_await decide_with_instance(reconciler, service, *instance);
  } else {
    decision = co_await decide_without_instance(reconciler, pass, service);
  }
  // An API stop may have come in since the pass began: it is never undone.
  if (starts_something(decision.action) && reconciler.stopped_on_request().contains(name)) {
    log::debug(kReconcilerTarget, "Service '{}' was intentionally stopped, not auto-restarting", name);
    decision = StepDecision{};
  }
  const bool acts = decision.action.kind() != ReconcileAction::Kind::Nothing &&
                    decision.action.kind() != ReconcileAction::Kind::WaitingForDependency;
  if (acts && pass.token.is_cancelled()) {
    log::debug(kReconcilerTarget, "Reconciliation is stopping, leaving service '{}' as it is", name);
    decision = StepDecision{};
  }
  ReconcileResult result = co_await carry_out(reconciler, pass, name, service, instance, std::move(decision));
  guard.unlock();
  co_return result;
}

}  // namespace

Duration stop_timeout(const ReconcilerConfig& config) {
  return config.forced_shutdown_timeout_duration().value_or(kFallbackStopTimeout);
}

std::optional<std::string> unmet_dependency(const std::string& dependency, const std::optional<ServiceInstance>& found) {
  if (!found) return fmt::format("dependency '{}' not found", dependency);
  const ServiceStatus& status = found->status;
  if (status.state != ServiceState::Running) {
    return fmt::format("dependency '{}' is not running (state: {})", dependency, to_string(status.state));
  }
  switch (status.health.status.kind()) {
    case HealthStatus::Kind::Healthy:
      return std::nullopt;
    case HealthStatus::Kind::Unknown:
      return fmt::format("dependency '{}' health check pending", dependency);
    case HealthStatus::Kind::Unhealthy:
      break;
  }
  return fmt::format("dependency '{}' is unhealthy: {}", dependency, status.health.status.reason());
}

std::optional<ReconcileResult> settled_step(const Reconciler& reconciler, const std::string& name,
                                            const Service& service, const ServiceInstance& instance,
                                            const InstanceMarker& marker) {
  const ServiceState state = instance.status.state;
  if (state == ServiceState::Failed || unhealthy_for_restart(service, instance, marker.health)) return std::nullopt;
  if (check_due(reconciler, service, marker.health)) return std::nullopt;
  if (marker.service_runtime_hash != service.calculate_runtime_hash()) return std::nullopt;
  change_settled(name);
  log::debug(kReconcilerTarget, "Reconciling service: {}", name);
  log::debug(kReconcilerTarget, "No action needed for service: {}", name);
  return ReconcileResult{name, ReconcileAction::Kind::Nothing, true, std::nullopt, state, state};
}

boost::asio::awaitable<ReconcileResult> reconcile_service(Reconciler reconciler, PassContext pass, std::string name,
                                                          Service service, std::optional<ServiceInstance> instance,
                                                          std::optional<async::KeyedMutex::Guard> held) {
  log::debug(kReconcilerTarget, "Reconciling service: {}", name);
  std::optional<async::KeyedMutex::Guard> guard =
      held ? std::move(held) : reconciler.service_locks().try_lock(name);
  if (!guard) {
    log::debug(kReconcilerTarget, "Service '{}' has an operation in progress, nothing decided", name);
    const ServiceState state = instance ? instance->status.state : ServiceState::Stopped;
    co_return ReconcileResult{std::move(name), ReconcileAction::Kind::Nothing, true, std::nullopt, state, state};
  }
  service.name = name;
  boost::asio::any_io_executor io = reconciler.controller()->context().io;
  auto step = locked_step(std::move(reconciler), std::move(pass), std::move(service), std::move(instance),
                          std::move(*guard));
  async::TaskHandle<ReconcileResult> task = async::spawn(io, std::move(step));
  co_return co_await task.join();
}

}  // namespace corvane
