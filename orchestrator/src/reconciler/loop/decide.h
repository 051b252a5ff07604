// The decision of a service's reconcile step: one pure function from what the caller has read to
// the action. It reads nothing itself: no file, no clock, no lock, no log.
//
// Some facts cost a read or write a log line when gathered (the marker, the restart policy's
// verdict, the dependencies), so the caller gathers them only when asked: a Decision whose `need`
// is set names the fact that is missing; the caller fills it in and asks again. The facts of a
// service without an instance are read with its marker; whether it is stopped on request is read
// again before every call, so a stop on request that comes in while the step reads is never undone.
//
// With an instance (first match wins):
//   1. the marker records another definition                 -> Restart (a definition change)
//      (a marker that cannot be read counts as none)
//   2. state Failed, or unhealthy enough for a restart, and
//      the policy allows it                                  -> Restart (by policy)
//   3. a health check is due                                 -> HealthCheck
//   4. otherwise                                             -> Nothing
//   A Restart of a service stopped on request becomes Nothing.
// Without an instance (first match wins):
//   1. stopped on request                                    -> Nothing
//   2. a marker that cannot be read, or one written since
//      discovery (another operation started the service)     -> Nothing
//   3. a step started it since the caller's moment           -> Nothing (one start a pass)
//   4. its process ended under this definition and the
//      policy keeps it down                                  -> Nothing, kept down
//      (an end under another definition is forgotten: the service starts afresh)
//   5. its download is in progress                           -> Nothing
//   6. a dependency holds it back                            -> WaitingForDependency(reason)
//   7. otherwise                                             -> Start (advancing the ended record)
#pragma once

#include <optional>
#include <string>

#include "reconciler/records/reconcile_action.h"
#include "util/clock.h"

namespace corvane {

// The service's marker as its step reads it.
enum class MarkerFact { Absent, Unreadable, Present };
// The record of a process of the service that ended without a stop request.
enum class EndedFact { None, SameDefinition, OtherDefinition };

struct DecisionInputs {
  bool has_instance = false;
  bool failed = false;               // the instance's state is Failed
  bool stopped_on_request = false;   // read last, just before each call
  std::optional<MarkerFact> marker;  // none: not read yet
  bool definition_changed = false;   // the marker records another runtime hash than the definition's
  // With an instance, from its newest health record (the marker's, else the instance's): it is
  // unhealthy for enough checks in a row by a check that had something to probe; a check is due.
  bool unhealthy_for_restart = false;
  bool check_due = false;
  // Without an instance (read with the marker).
  bool started_since = false;  // a step started the service since the caller's moment (started_since())
  EndedFact ended = EndedFact::None;
  bool downloading = false;
  // The restart policy's verdict on the record a restart would advance; none: not asked yet.
  std::optional<bool> restart_allowed;
  // Why a dependency holds the start back, the first one in order (an inner none: every one is
  // met); none: not looked up yet.
  std::optional<std::optional<std::string>> unmet_dependency;
};

struct Decision {
  // A fact the decision needs that the inputs do not hold yet.
  enum class Need { None, Marker, RestartVerdict, Dependencies };
  // Why the action was chosen; the caller writes the matching log line.
  enum class Why {
    Settled,                // nothing to do
    StoppedOnRequest,       // DEBUG "Service '{}' was intentionally stopped, not auto-restarting"
    MarkerUnreadable,       // DEBUG "Service '{}' has a marker that cannot be read, nothing decided"
    StartedSinceDiscovery,  // DEBUG "Service '{}' was started since discovery, nothing decided"
    StartedThisPass,        // DEBUG "Service '{}' was started since this pass began; the next pass reconciles it"
    KeptDown,               // DEBUG "Service '{}' ended and its restart policy keeps it down"
    Downloading,            // DEBUG "Service '{}' is currently downloading, skipping start"
    Waiting,                // DEBUG "Service '{}' waiting for dependencies: {}"
    DefinitionChanged,
    ByPolicy,
    CheckDue,
    Start,
  };

  Need need = Need::None;
  ReconcileAction action;
  Why why = Why::Settled;
  bool by_policy = false;          // a Restart by the restart policy
  bool kept_down = false;          // Nothing: the policy keeps an ended service down (it shows Failed)
  bool restart_after_end = false;  // a Start of an ended service: its record advances as a policy restart's
  bool forget_end = false;         // the ended record is of another definition: the caller forgets it

  friend bool operator==(const Decision&, const Decision&) = default;
};

Decision decide(const DecisionInputs& in);

// Whether a start at `started` counts as one since `since`: a start at that very moment does.
bool started_since(const std::optional<Clock::SteadyTime>& started, Clock::SteadyTime since);

}  // namespace corvane
