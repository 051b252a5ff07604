/*
 * Builds the values that carry a reason or a fixed outcome, and renders an action as text. A
 * waiting action is made through its factory, which stores the reason that debug_string() later
 * quotes; the other kinds print just their name.
 */
#include "reconciler/records/reconcile_action.h"

#include <fmt/format.h>

#include "reconciler/records/debug_text.h"

namespace corvane {

ReconcileAction ReconcileAction::waiting_for_dependency(std::string reason) {
  ReconcileAction action(Kind::WaitingForDependency);
  action.reason_ = std::move(reason);
  return action;
}

std::string ReconcileAction::debug_string() const {
  switch (kind_) {
    case Kind::Start: return "Start";
    case Kind::Stop: return "Stop";
    case Kind::Restart: return "Restart";
    case Kind::HealthCheck: return "HealthCheck";
    case Kind::Nothing: return "Nothing";
    case Kind::WaitingForDependency: return "WaitingForDependency(" + debug_quote(reason_) + ")";
  }
  // The switch handles all six kinds, so this is reached only by a value outside the enumeration.
  return "Nothing";
}

ReconcileResult ReconcileResult::timed_out(std::string service_name, std::uint64_t limit_seconds, ServiceState state) {
  return ReconcileResult{std::move(service_name),
                         ReconcileAction::Kind::Nothing,
                         false,
                         fmt::format("Reconciliation timed out after {}s", limit_seconds),
                         state,
                         state};
}

}  // namespace corvane
