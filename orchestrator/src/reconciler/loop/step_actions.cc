// The actions of a reconcile step: start, restart, health check, and the two that do nothing.
#include "reconciler/loop/health_save_log.h"
#include "reconciler/loop/loop_state.h"
#include "reconciler/loop/step_actions.h"

#include "util/async/runtime.h"
#include "util/log.h"
#include "util/repeated_lines.h"

namespace corvane {
namespace {

struct Outcome {
  bool success = true;
  std::optional<std::string> error;
  ServiceState state = ServiceState::Stopped;
};

Outcome failed(const CorvaneError& error) { return Outcome{false, error.to_string(), ServiceState::Failed}; }

boost::asio::awaitable<Status> save_marker(const Reconciler& reconciler, InstanceMarker marker,
                                           InstanceStore::Change change = InstanceStore::Change::Whole) {
  // New check times alone need no file, hence no trip to the blocking pool.
  if (change == InstanceStore::Change::HealthOnly && reconciler.store()->keep_check_times(marker)) co_return Status{};
  auto save = [store = reconciler.store(), marker = std::move(marker), change] { return store->save(marker, change); };
  auto saving = async::run_blocking(reconciler.blocking(), std::move(save));
  co_return co_await std::move(saving);
}

// The record of a restart by policy after `before`, which the start writes into its fresh marker.
RestartInfo restart_record(const Reconciler& reconciler, const Service& service, const RestartInfo& before) {
  return reconciler.policy_enforcer().record_restart(service.restart, before, now_utc());
}

// `restart`: the record the fresh marker carries (empty for a start that no policy decided).
boost::asio::awaitable<Outcome> start(const Reconciler& reconciler, const PassContext& pass, const Service& service,
                                      RestartInfo restart = {}) {
  ServiceNotes& notes = LoopState::notes(reconciler);
  const std::optional<Clock::SteadyTime> before = notes.step_started_at(service.name);
  notes.step_started(service.name, reconciler.clock().steady());
  Result<ServiceInstance> started =
      co_await reconciler.start_instance(service, std::move(restart), pass.own_scan.get());
  if (!started) {
    Outcome outcome = failed(started.error());
    if (started.error().wait() == CorvaneError::Wait::UnderWay) {
      // Counted as a start: the end of its download (done) forgets it, so that the pass it wakes
      // starts the service, while a failed download waits for the next tick to be tried again.
      outcome.state = ServiceState::Downloading;
    } else {
      notes.step_start_undone(service.name, before);  // nothing ran: a later pass may try again
    }
    co_return outcome;
  }
  co_return Outcome{true, std::nullopt, started->status.state};
}

constexpr std::string_view kChangeBlocked = "new definition cannot start";
constexpr std::string_view kWaiting = "waiting for dependency";

// A changed definition that cannot start yet: the running instance serves on, and the step says
// why. A reason that stays is written when it appears and when its text changes.
Outcome keeps_running(const Service& service, const CorvaneError& why, ServiceState state) {
  if (why.wait() == CorvaneError::Wait::UnderWay) {
    log::debug(kReconcilerTarget, "Service '{}' keeps its running instance while its new definition downloads",
               service.name);
  } else {
    log::failure_on_change(log::Level::Warn, kReconcilerTarget, {service.name, kChangeBlocked},
                           "Service '{}' keeps its running instance: its new definition cannot start: {}", service.name,
                           why.to_string());
  }
  return Outcome{true, why.to_string(), state};
}

// The wait of `name` for a dependency: noted for the queries and written when it begins and when
// its reason changes; its end (any other decision) is written once with the passes it lasted.
void note_waiting(const Reconciler& reconciler, const std::string& name, const std::optional<std::string>& reason) {
  if (reason) {
    LoopState::notes(reconciler).waiting(name, fmt::format("Waiting for dependency: {}", *reason));
    log::failure_on_change(log::Level::Info, kReconcilerTarget, {name, kWaiting},
                           "Service '{}' waiting for dependency: {}", name, *reason);
    return;
  }
  LoopState::notes(reconciler).not_waiting(name);
  if (std::optional<log::EndedFailure> ended = log::end_failure({name, kWaiting})) {
    log::info(kReconcilerTarget, "Service '{}' no longer waits after {} passes (last: {})", name, ended->times,
              ended->message);
  }
}

boost::asio::awaitable<Outcome> restart(const Reconciler& reconciler, const PassContext& pass, const Service& service,
                                        const StepDecision& decision, const RestartInfo& before, ServiceState state) {
  // A restart for a changed definition (none by policy) first gets what the new one runs from.
  if (!decision.by_policy) {
    Status ready = co_await reconciler.ready_for_change(service);
    if (!ready) co_return keeps_running(service, ready.error(), state);
    change_settled(service.name);
  }
  log::info(kControllerTarget, "Restarting service: {}", service.name);
  // The manifest's definition: the marker says what to stop, the definition how long to wait and
  // what to start again (its runtime hash then matches the manifest's).
  Status stopped = co_await reconciler.stop_recorded(service, pass.stop_timeout);
  if (!stopped) co_return failed(stopped.error());
  RestartInfo record = decision.by_policy ? restart_record(reconciler, service, before) : RestartInfo{};
  co_return co_await start(reconciler, pass, service, std::move(record));
}

boost::asio::awaitable<void> store_health(const Reconciler& reconciler, const std::string& name,
                                          std::optional<InstanceMarker> marker, HealthInfo health) {
  if (!marker) {
    Result<std::optional<InstanceMarker>> loaded = co_await reconciler.load_marker(name);
    if (loaded) marker = std::move(*loaded);
  }
  if (!marker) {
    log::warn(kReconcilerTarget, "No marker found for service {} to update health info", name);
    co_return;
  }
  marker->health = std::move(health);
  note_health_save(name, co_await save_marker(reconciler, std::move(*marker), InstanceStore::Change::HealthOnly));
}

boost::asio::awaitable<Outcome> health_check(const Reconciler& reconciler, const std::string& name,
                                             const Service& service, const ServiceInstance& instance,
                                             std::optional<InstanceMarker> marker) {
  log::debug(kReconcilerTarget, "Checking health of service: {}", name);
  const ServiceStatus& status = instance.status;
  const HealthInfo& recorded = marker ? marker->health : status.health;
  health::HealthTarget target{name, status.port, status.stdout_path, recorded.consecutive_failures};
  Result<HealthInfo> checked = co_await reconciler.health_checker().check(target, service.health_check);
  HealthInfo health;
  if (checked) {
    health = std::move(*checked);
  } else {
    log::warn(kReconcilerTarget, "Health check failed for {}: {}", name, checked.error().to_string());
    health = reconciler.health_checker().record_failure(target, service.health_check, checked.error());
  }
  if (log::enabled(log::Level::Debug)) {  // the result's text is made for the line alone
    log::debug(kReconcilerTarget, "Health check result for {}: {}", name, health.debug_string());
  }
  const bool changed = health.status.kind() != recorded.status.kind();
  co_await store_health(reconciler, name, std::move(marker), std::move(health));
  if (changed) LoopState::loop(reconciler).request_early_pass();
  co_return Outcome{true, std::nullopt, status.state};
}

}  // namespace

void change_settled(const std::string& name) {
  log::failure_ended(kReconcilerTarget, {name, kChangeBlocked}, "passes", "The new definition of service '{}'", name);
}

boost::asio::awaitable<ReconcileResult> carry_out(const Reconciler& reconciler, const PassContext& pass,
                                                  const std::string& name, const Service& service,
                                                  const std::optional<ServiceInstance>& instance,
                                                  StepDecision decision) {
  const ServiceState previous = instance ? instance->status.state : ServiceState::Stopped;
  Outcome outcome{true, std::nullopt, previous};
  if (decision.action.kind() != ReconcileAction::Kind::WaitingForDependency) {
    note_waiting(reconciler, name, std::nullopt);
  }
  if (decision.action.kind() != ReconcileAction::Kind::Restart || decision.by_policy) change_settled(name);
  switch (decision.action.kind()) {
    case ReconcileAction::Kind::Start:
      outcome = co_await start(
          reconciler, pass, service,
          decision.ended_record ? restart_record(reconciler, service, *decision.ended_record) : RestartInfo{});
      break;
    case ReconcileAction::Kind::Restart: {
      const RestartInfo before = decision.marker ? decision.marker->restart
                                 : instance      ? instance->status.restart
                                                 : RestartInfo{};
      outcome = co_await restart(reconciler, pass, service, decision, before, previous);
      break;
    }
    case ReconcileAction::Kind::HealthCheck:
      outcome = co_await health_check(reconciler, name, service, *instance, std::move(decision.marker));
      break;
    case ReconcileAction::Kind::WaitingForDependency:
      note_waiting(reconciler, name, decision.action.reason());
      outcome = Outcome{true, LoopState::notes(reconciler).waiting_reason(name), ServiceState::Stopped};
      break;
    case ReconcileAction::Kind::Nothing:
    case ReconcileAction::Kind::Stop:
      log::debug(kReconcilerTarget, "No action needed for service: {}", name);
      if (decision.kept_down) outcome.state = ServiceState::Failed;
      break;
  }
  co_return ReconcileResult{
      name, std::move(decision.action), outcome.success, std::move(outcome.error), previous, outcome.state};
}

}  // namespace corvane
