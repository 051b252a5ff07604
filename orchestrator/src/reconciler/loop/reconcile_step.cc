// The reconcile step: the service's lock, the decision, and the action in a task of its own.
#include "reconciler/loop/reconcile_step.h"

#include "reconciler/health/check_scope.h"
#include "reconciler/loop/decide.h"
#include "reconciler/loop/loop_state.h"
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

// Fills in the facts of a running instance and of its marker (none: absent or unreadable), the
// health read from the marker's record when there is one (a check or a restart since discovery
// wrote it). Gives the definition's runtime hash, computed when there is a marker.
std::string instance_facts(DecisionInputs& in, const Reconciler& reconciler, const Service& service,
                           const ServiceInstance& instance, const InstanceMarker* marker) {
  std::string hash;
  in.has_instance = true;
  in.failed = instance.status.state == ServiceState::Failed;
  in.marker = marker ? MarkerFact::Present : MarkerFact::Absent;
  if (marker) {
    hash = service.calculate_runtime_hash();
    in.definition_changed = marker->service_runtime_hash != hash;
  }
  const HealthInfo& health = marker ? marker->health : instance.status.health;
  in.unhealthy_for_restart = unhealthy_for_restart(service, instance, health);
  in.check_due = check_due(reconciler, service, health);
  return hash;
}

// The first dependency of `service` that holds it back, in order, or none.
boost::asio::awaitable<std::optional<std::string>> first_unmet(const Reconciler& reconciler, const PassContext& pass,
                                                               const Service& service) {
  for (const std::string& dependency : service.depends_on) {
    std::optional<ServiceInstance> found = co_await reconciler.get_service(dependency, pass.manifest);
    if (std::optional<std::string> reason = unmet_dependency(dependency, found)) co_return reason;
  }
  co_return std::nullopt;
}

void log_decision(const std::string& name, const Decision& d) {
  using Why = Decision::Why;
  switch (d.why) {
    case Why::StoppedOnRequest:
      log::debug(kReconcilerTarget, "Service '{}' was intentionally stopped, not auto-restarting", name);
      break;
    case Why::MarkerUnreadable:  // neither absent nor corrupt (the store has logged why)
      log::debug(kReconcilerTarget, "Service '{}' has a marker that cannot be read, nothing decided", name);
      break;
    case Why::StartedSinceDiscovery:  // its marker is the record, and the next pass adopts it
      log::debug(kReconcilerTarget, "Service '{}' was started since discovery, nothing decided", name);
      break;
    case Why::StartedThisPass:
      log::debug(kReconcilerTarget, "Service '{}' was started since this pass began; the next pass reconciles it",
                 name);
      break;
    case Why::KeptDown:
      log::debug(kReconcilerTarget, "Service '{}' ended and its restart policy keeps it down", name);
      break;
    case Why::Downloading:
      log::debug(kReconcilerTarget, "Service '{}' is currently downloading, skipping start", name);
      break;
    case Why::Waiting:
      log::debug(kReconcilerTarget, "Service '{}' waiting for dependencies: {}", name, d.action.reason());
      break;
    case Why::Settled:
    case Why::DefinitionChanged:  // written when the marker was read
    case Why::ByPolicy:
    case Why::CheckDue:
    case Why::Start: break;
  }
}

// Gathers what decide asks for, under the service's lock, and asks until it has decided.
boost::asio::awaitable<StepDecision> decide_step(const Reconciler& reconciler, const PassContext& pass,
                                                 const Service& service,
                                                 const std::optional<ServiceInstance>& instance) {
  const std::string& name = service.name;
  DecisionInputs in;
  in.has_instance = instance.has_value();
  std::optional<InstanceMarker> marker;
  RestartInfo record;  // what a restart by policy advances
  for (;;) {
    // Read before every answer: a stop on request may come in while the step reads.
    in.stopped_on_request = reconciler.stopped_on_request(name);
    const Decision d = decide(in);
    if (d.forget_end) {
      co_await reconciler.forget_end(name);  // a changed definition starts afresh
      in.ended = EndedFact::None;
    }
    switch (d.need) {
      case Decision::Need::None: {
        log_decision(name, d);
        StepDecision step{d.action, d.by_policy, std::move(marker)};
        if (d.restart_after_end) step.ended_record = record;
        step.kept_down = d.kept_down;
        co_return step;
      }
      case Decision::Need::Marker: {
        Result<std::optional<InstanceMarker>> loaded = co_await reconciler.load_marker(name);
        if (instance) {
          if (loaded) marker = std::move(*loaded);
          const std::string hash = instance_facts(in, reconciler, service, *instance, marker ? &*marker : nullptr);
          if (in.definition_changed) {
            log::info(kReconcilerTarget, "Service '{}' configuration changed (hash: {} -> {}), needs restart", name,
                      marker->service_runtime_hash, hash);
          }
          record = marker ? marker->restart : instance->status.restart;
          break;
        }
        in.marker = !loaded ? MarkerFact::Unreadable : *loaded ? MarkerFact::Present : MarkerFact::Absent;
        // An early step may have started it (and seen it end) while this pass was under way.
        in.started_since = pass.began && started_since(LoopState::notes(reconciler).step_started_at(name), *pass.began);
        if (std::optional<EndedInstance> ended = LoopState::notes(reconciler).end(name)) {
          const bool same = ended->runtime_hash == service.calculate_runtime_hash();
          in.ended = same ? EndedFact::SameDefinition : EndedFact::OtherDefinition;
          if (same) {
            record =
                PolicyEnforcer::record_after_run(service.restart, ended->restart, ended->started_at, ended->ended_at);
          }
        }
        in.downloading = reconciler.controller()->is_downloading(name);
        break;
      }
      case Decision::Need::RestartVerdict: in.restart_allowed = reconciler.may_restart(service, record); break;
      case Decision::Need::Dependencies: in.unmet_dependency = co_await first_unmet(reconciler, pass, service); break;
    }
  }
}

// Decision and action, holding the service's lock from end to end.
boost::asio::awaitable<ReconcileResult> locked_step(Reconciler reconciler, PassContext pass, Service service,
                                                    std::optional<ServiceInstance> instance,
                                                    async::KeyedMutex::Guard guard) {
  const std::string& name = service.name;
  StepDecision decision = co_await decide_step(reconciler, pass, service, instance);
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

std::optional<std::string> unmet_dependency(const std::string& dependency,
                                            const std::optional<ServiceInstance>& found) {
  if (!found) return fmt::format("dependency '{}' not found", dependency);
  const ServiceStatus& status = found->status;
  if (status.state != ServiceState::Running) {
    return fmt::format("dependency '{}' is not running (state: {})", dependency, to_string(status.state));
  }
  switch (status.health.status.kind()) {
    case HealthStatus::Kind::Healthy: return std::nullopt;
    case HealthStatus::Kind::Unknown: return fmt::format("dependency '{}' health check pending", dependency);
    case HealthStatus::Kind::Unhealthy: break;
  }
  return fmt::format("dependency '{}' is unhealthy: {}", dependency, status.health.status.reason());
}

std::optional<ReconcileResult> settled_step(const Reconciler& reconciler, const std::string& name,
                                            const Service& service, const ServiceInstance& instance,
                                            const InstanceMarker& marker) {
  DecisionInputs in;
  instance_facts(in, reconciler, service, instance, &marker);
  // Settled only when nothing would be done even if the policy allowed a restart: the policy is
  // asked (and a stop on request read) by the whole step alone.
  in.restart_allowed = true;
  const Decision d = decide(in);
  if (d.need != Decision::Need::None || d.action.kind() != ReconcileAction::Kind::Nothing) return std::nullopt;
  change_settled(name);
  log::debug(kReconcilerTarget, "Reconciling service: {}", name);
  log::debug(kReconcilerTarget, "No action needed for service: {}", name);
  const ServiceState state = instance.status.state;
  return ReconcileResult{name, ReconcileAction::Kind::Nothing, true, std::nullopt, state, state};
}

boost::asio::awaitable<ReconcileResult> reconcile_service(Reconciler reconciler, PassContext pass, std::string name,
                                                          Service service, std::optional<ServiceInstance> instance,
                                                          std::optional<async::KeyedMutex::Guard> held) {
  log::debug(kReconcilerTarget, "Reconciling service: {}", name);
  std::optional<async::KeyedMutex::Guard> guard = held ? std::move(held) : reconciler.service_locks().try_lock(name);
  if (!guard) {
    log::debug(kReconcilerTarget, "Service '{}' has an operation in progress, nothing decided", name);
    const ServiceState state = instance ? instance->status.state : ServiceState::Stopped;
    co_return ReconcileResult{std::move(name), ReconcileAction::Kind::Nothing, true, std::nullopt, state, state};
  }
  service.name = name;
  boost::asio::any_io_executor io = reconciler.controller()->context().io;
  auto step =
      locked_step(std::move(reconciler), std::move(pass), std::move(service), std::move(instance), std::move(*guard));
  async::TaskHandle<ReconcileResult> task = async::spawn(io, std::move(step));
  co_return co_await task.join();
}

}  // namespace corvane
