// ServiceNotes: what the reconciler remembers of each service between its steps, in memory alone:
// whether it is stopped on request, its last failed start, why it waits for a dependency, how its
// process ended, and when a step last started it. Each event names what it forgets here, so that
// the rules of a stop on request, of a start and of a stop of the loop live in one place.
//
// Thread rules: every operation is thread-safe and never waits (each note has its own lock, held
// only to read or replace a value); a caller that needs several notes to agree holds the
// service's lock (Reconciler::service_locks). The end records in their files are the
// reconciler's (Reconciler::remember_end): this keeps only their copy in memory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "reconciler/loop/shared_state.h"
#include "reconciler/records/end_record.h"
#include "util/clock.h"

namespace corvane {

class ServiceNotes {
 public:
  // --- Stops on request ---------------------------------------------------------------------------
  // A stop asked for: from now on the service is stopped on request, and no step starts it.
  void stop_requested(std::string name);
  // The stop's own work under the service's lock: a service stopped on request is neither failed
  // nor waiting, so its start error and its wait are forgotten.
  void stopping(std::string_view name);
  // The service is meant to run again (a start on request that took or set its download going, a
  // restart that failed half way): the loop's steps may start it.
  void run_requested(std::string_view name);
  bool stopped_on_request(std::string_view name) const;

  // --- Starts -------------------------------------------------------------------------------------
  // The outcome of a start of `service`, or of the test before a change of its definition (none: a
  // success). A failure that is not a wait (CorvaneError::Wait::None) becomes its start error;
  // anything else forgets it.
  void start_ended(const Service& service, const CorvaneError* failure);
  // A start that succeeded: the service waits for nothing any more.
  void started(std::string_view name);
  // The text of the service's last failed start while `definition` is the one that failed.
  std::optional<std::string> start_error(std::string_view name, const Service& definition) const;
  // A step starts the service at `at` (monotonic clock), and when a step last did.
  void step_started(std::string name, Clock::SteadyTime at);
  std::optional<Clock::SteadyTime> step_started_at(std::string_view name) const;
  // A step's start that ran nothing (it failed, and no download was set going): the moment noted
  // before it (`before`, none: no step had started the service) stands again, so that a later pass
  // may try once more.
  void step_start_undone(std::string name, std::optional<Clock::SteadyTime> before);
  // The service's download ended done: the start that set it going counts as no start, so that
  // the pass its end wakes starts the service.
  void download_done(std::string_view name);

  // --- Waits for a dependency ---------------------------------------------------------------------
  // The step's last word on the service's wait ("Waiting for dependency: {reason}"), or its end.
  void waiting(std::string name, std::string why);
  void not_waiting(std::string_view name);
  std::optional<std::string> waiting_reason(std::string_view name) const;

  // --- Ends of processes (their copy in memory) ---------------------------------------------------
  void ended(std::string name, EndedInstance end);
  // The remembered end of the service, whether or not it is stopped on request.
  std::optional<EndedInstance> end(std::string_view name) const;
  // The end as the queries show it: none once the service is stopped on request.
  std::optional<EndedInstance> shown_end(std::string_view name) const;
  // Forgets the end of `name`; true when one was remembered.
  bool forget_end(std::string_view name);
  // Forgets the end of every name that `keep` refuses; gives their names.
  std::vector<std::string> forget_ends_unless(const std::function<bool(const std::string&)>& keep);

  // --- The loop -----------------------------------------------------------------------------------
  // A loop starts: no service is stopped on request any more.
  void loop_started();
  // The loop stopped: what the stopped services show is no longer about a start that failed or a
  // wait.
  void loop_stopped();

 private:
  NameSet stopped_on_request_;
  NameMap<StartError> start_errors_;
  NameMap<std::string> waiting_;
  NameMap<EndedInstance> ended_;
  NameMap<Clock::SteadyTime> started_by_step_;
};

}  // namespace corvane
