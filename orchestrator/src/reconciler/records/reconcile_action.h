// The reconciliation loop's decision for one service in one pass, and the outcome of its step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reconciler/records/service_status.h"

namespace corvane {

class ReconcileAction {
 public:
  enum class Kind { Start, Stop, Restart, HealthCheck, Nothing, WaitingForDependency };

  ReconcileAction(Kind kind = Kind::Nothing) : kind_(kind) {}  // NOLINT: a kind is an action
  // Not started because a service it depends on is not ready.
  static ReconcileAction waiting_for_dependency(std::string reason);

  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }  // empty unless WaitingForDependency
  // "Start", ..., "Nothing", or WaitingForDependency("reason") with the reason in debug quotes.
  std::string debug_string() const;

  friend bool operator==(const ReconcileAction&, const ReconcileAction&) = default;

 private:
  Kind kind_;
  std::string reason_;
};

struct ReconcileResult {
  std::string service_name;
  ReconcileAction action;
  bool success = false;
  std::optional<std::string> error;
  ServiceState previous_state = ServiceState::Stopped;
  ServiceState new_state = ServiceState::Stopped;

  // A step that ran out of time: Nothing, failed with "Reconciliation timed out after {}s", and
  // `state` (the state when the step began) as both states.
  static ReconcileResult timed_out(std::string service_name, std::uint64_t limit_seconds, ServiceState state);
};

}  // namespace corvane
