// Carrying out the decision of a reconcile step (reconcile_step.h). The caller holds the service's
// lock for the whole call.
//
// | action               | what is done                                    | success / error / new_state       |
// |----------------------|-------------------------------------------------|-----------------------------------|
// | Start                | start_instance of the manifest's definition     | true/-/started state; false/text/Failed |
// | Restart              | INFO "Restarting service: {}" (controller target), stop of the recorded instance with the
// manifest's definition, then start_instance of that definition | as Start; a failed stop is not followed by a start |
// | Restart (changed)    | first Reconciler::ready_for_change; while it fails the instance is not stopped: DEBUG
// "Service '{}' keeps its running instance while its new definition downloads", or WARN "Service '{}' keeps its running
// instance: its new definition cannot start: {}" (a lasting failure: written when it appears and when its text changes;
// change_settled writes its end) | true / the failure's text / the instance's state; once ready, as Restart | |
// HealthCheck          | check, then store the HealthInfo in the marker  | true / - / the instance's state   | |
// Nothing              | DEBUG "No action needed for service: {}"        | true / - / instance state or Stopped | |
// WaitingForDependency | INFO "Service '{}' waiting for dependency: {}" when the wait begins or its reason changes (any
// other decision later writes INFO "Service '{}' no longer waits after {n} passes (last: {line})"); the text is kept in
// waiting_for_dependency for the queries | true / "Waiting for dependency: {}" / Stopped |
//
// A restart by policy, and the start of a service whose process ended, save the restart record
// advanced from the one before (PolicyEnforcer::record_restart); any other start leaves the
// controller's fresh record. Every start (of Start and Restart) notes its moment (ServiceNotes::step_started),
// but for one that failed (nothing ran: a pass woken before the next tick may try again). A service
// kept down by its policy reports new_state Failed.
// A check that cannot run is logged (WARN "Health check failed for {}: {}") and recorded as
// unhealthy with its error (HealthChecker::record_failure); the step still succeeds. A check that
// changes the service's health status (healthy, unhealthy, unknown) asks the loop for a pass
// (LoopSlot::request_early_pass): its dependents start, or its restart is decided, without waiting
// for the next tick.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "reconciler/loop/reconcile_step.h"

namespace corvane {

struct StepDecision {
  ReconcileAction action;
  bool by_policy = false;                // a Restart by the restart policy
  std::optional<InstanceMarker> marker;  // the service's marker, read under its lock
  // A Start of a service whose process ended: the record its restart advances (a restart by policy).
  std::optional<RestartInfo> ended_record;
  bool kept_down = false;  // Nothing: its process ended and the restart policy keeps it down (Failed)
};

// The service's definition no longer waits to replace its running instance (it is ready, or the
// change was withdrawn): the end of its "keeps its running instance" warning, if one was written:
// INFO "The new definition of service '{}' no longer fails after {n} passes (last: {warning})".
void change_settled(const std::string& name);

boost::asio::awaitable<ReconcileResult> carry_out(const Reconciler& reconciler, const PassContext& pass,
                                                  const std::string& name, const Service& service,
                                                  const std::optional<ServiceInstance>& instance,
                                                  StepDecision decision);

}  // namespace corvane
