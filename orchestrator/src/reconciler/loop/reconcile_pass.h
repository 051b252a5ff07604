// One reconcile pass: discovery, one step per manifest service, then the stop of every discovered
// instance that did not come out of its step reconciled.
//
//   1. INFO "Manual reconciliation triggered"; last_reconciliation = now (before discovery).
//   2. Reconciler::discover (discovery, then the clean-up of what it found dead); its error ends
//      the pass. INFO "Discovered {} running instances". (These two lines, as discovery's, are
//      written when their text changes: util/repeated_lines.h.) Every manifest service whose
//      binary instance was found dead is noted as ended (note_ended, under the service's lock,
//      with the marker as the clean-up removed it).
//   3. One manifest snapshot for the whole pass; none: INFO "No manifest set, skipping
//      reconciliation" and an empty list (nothing is stopped).
//   4. Stage 1: the steps. A running service with nothing to do (settled_step) is decided at once;
//      the others run at most min(10, max_parallel_downloads) at once, each with 30 s from the
//      moment it begins (ERROR "Service '{}' reconciliation TIMED OUT after {}s", and a failed
//      Nothing result "Reconciliation timed out after 30s"; the step's action runs on to its end).
//   5. Stage 2: every discovered instance whose name has no successful step result is an orphan:
//      INFO "Stopping orphaned service: {}", then a stop under its lock (an orphan whose lock is
//      held by a running operation is left alone this pass) with no time limit of the pass.
// Results: stage 1 in work-list order, then stage 2 in orphan order. Once `token` is cancelled no
// step or stop starts an action.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "reconciler/loop/reconciler.h"
#include "util/async/cancellation.h"

namespace corvane {

inline constexpr std::size_t kStepsInFlight = 10;
inline constexpr std::uint64_t kStepLimitSeconds = 30;

// How long the end of a process may wait for its status to be reaped (it is reaped at its end).
inline constexpr Duration kReapWait = std::chrono::seconds(2);

// How the process that `process` records ended (process_end_text): its exit status when this
// orchestrator started it, waited for up to kReapWait.
boost::asio::awaitable<std::string> how_it_ended(const Reconciler& reconciler, const ProcessInfo& process);

// Notes that the binary instance `ended` records (verified dead, its marker cleaned up) ended
// without a stop request, last known to run at `seen_running`, its process ending as `how` says:
// WARN "Service '{}' (PID {}) ended: {how}", and its restart record, its run (start to that
// moment), its definition and `how` are remembered (Reconciler::remember_end). Nothing is noted
// for a service stopped on request, one that has a marker again (another operation started it),
// or one whose end of this or a later instance is noted already. `ended` is the marker as it was
// removed under the service's lock, and the caller holds that lock. `on_file` false: the record
// is kept in memory only, for a caller that restarts the service at once (the new marker carries
// the record) and writes the file itself when it does not (file_end_if_down).
boost::asio::awaitable<void> note_ended(const Reconciler& reconciler, const InstanceMarker& ended,
                                        Timestamp seen_running, std::string how, bool on_file = true);

// Writes the end record of `name` to its file (Reconciler::remember_end) when the record kept in
// memory is still the one of the process started at `started`: the service is still down. Takes
// the service's lock.
boost::asio::awaitable<void> file_end_if_down(const Reconciler& reconciler, const std::string& name, Timestamp started);

// `tick_began`: for a pass that the loop woke before its tick, when the pass of that tick began
// (PassContext::began); none: the pass's own beginning.
boost::asio::awaitable<Result<std::vector<ReconcileResult>>> reconcile_pass(
    Reconciler reconciler, async::CancellationToken token, std::optional<Clock::SteadyTime> tick_began = std::nullopt);

}  // namespace corvane
