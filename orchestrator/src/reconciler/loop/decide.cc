// decide: the rules of decide.h, in their order.
#include "reconciler/loop/decide.h"

namespace corvane {
namespace {

Decision needing(Decision::Need need) {
  Decision d;
  d.need = need;
  return d;
}

Decision decided(ReconcileAction action, Decision::Why why) {
  Decision d;
  d.action = std::move(action);
  d.why = why;
  return d;
}

// A start or restart, unless the service was stopped on request: that is never undone.
Decision unless_stopped(const DecisionInputs& in, Decision d) {
  // Builds a fresh Decision, so flags already set on `d`, such as by_policy, are dropped along
  // with the restart.
  if (in.stopped_on_request) return decided(ReconcileAction::Kind::Nothing, Decision::Why::StoppedOnRequest);
  return d;
}

Decision decide_with_instance(const DecisionInputs& in) {
  if (!in.marker) return needing(Decision::Need::Marker);
  // Settled before the policy is asked, so an instance that is both changed and failed restarts
  // with by_policy left false.
  if (*in.marker == MarkerFact::Present && in.definition_changed) {
    return unless_stopped(in, decided(ReconcileAction::Kind::Restart, Decision::Why::DefinitionChanged));
  }
  if (in.failed || in.unhealthy_for_restart) {
    if (!in.restart_allowed) return needing(Decision::Need::RestartVerdict);
    if (*in.restart_allowed) {
      Decision d = decided(ReconcileAction::Kind::Restart, Decision::Why::ByPolicy);
      d.by_policy = true;
      return unless_stopped(in, d);
    }
  }
  // A refused verdict falls through to here: an unhealthy instance with restart_allowed false and
  // check_due true still gets its HealthCheck.
  if (in.check_due) return decided(ReconcileAction::Kind::HealthCheck, Decision::Why::CheckDue);
  return decided(ReconcileAction::Kind::Nothing, Decision::Why::Settled);
}

Decision decide_without_instance(const DecisionInputs& in) {
  constexpr ReconcileAction::Kind kNothing = ReconcileAction::Kind::Nothing;
  if (in.stopped_on_request) return decided(kNothing, Decision::Why::StoppedOnRequest);
  if (!in.marker) return needing(Decision::Need::Marker);
  if (*in.marker == MarkerFact::Unreadable) return decided(kNothing, Decision::Why::MarkerUnreadable);
  if (*in.marker == MarkerFact::Present) return decided(kNothing, Decision::Why::StartedSinceDiscovery);
  if (in.started_since) return decided(kNothing, Decision::Why::StartedThisPass);
  // Only an end under the same definition brings the policy in; for None and OtherDefinition
  // restart_allowed is not read at all.
  const bool after_end = in.ended == EndedFact::SameDefinition;
  if (after_end) {
    if (!in.restart_allowed) return needing(Decision::Need::RestartVerdict);
    if (!*in.restart_allowed) {
      Decision d = decided(kNothing, Decision::Why::KeptDown);
      d.kept_down = true;
      return d;
    }
  }
  Decision d;
  if (in.downloading) {
    d = decided(kNothing, Decision::Why::Downloading);
  } else if (!in.unmet_dependency) {
    // The outer optional is empty until the dependencies are looked up. It must be tested first,
    // because the next branch dereferences it to reach the inner one, which is empty when every
    // dependency is met.
    d = needing(Decision::Need::Dependencies);
  } else if (const std::optional<std::string>& reason = *in.unmet_dependency) {
    d = decided(ReconcileAction::waiting_for_dependency(*reason), Decision::Why::Waiting);
  } else {
    d = decided(ReconcileAction::Kind::Start, Decision::Why::Start);
    d.restart_after_end = after_end;
  }
  // Set after the branches, so it goes with whichever was taken: an end under another definition
  // gives forget_end on Downloading and Waiting, and also on the Decision that merely asks for
  // Dependencies.
  d.forget_end = in.ended == EndedFact::OtherDefinition;
  return d;
}

}  // namespace

Decision decide(const DecisionInputs& in) {
  return in.has_instance ? decide_with_instance(in) : decide_without_instance(in);
}

bool started_since(const std::optional<Clock::SteadyTime>& started, Clock::SteadyTime since) {
  return started && *started >= since;
}

}  // namespace corvane
