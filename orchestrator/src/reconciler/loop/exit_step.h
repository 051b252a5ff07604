// The step that the end of a watched process runs at once (exit_watches.h), instead of leaving the
// service to the next pass. For the one service it does what a pass does:
//
//   1. Nothing while the loop is stopping or stopped, for a service not in the manifest, or when
//      the service's marker records another process than the one that ended (it was stopped or
//      started again meanwhile) or a process that still runs.
//   2. INFO "Service '{}' (PID {}) ended", the clean-up of the dead marker
//      (InstanceDiscovery::cleanup_dead) and the record of the end (note_ended, the run lasting
//      until now), so that the queries show the end at once.
//   3. When the service was started again after an end (restarted_after_end, by a pass or by this
//      step) less than one reconcile interval ago, nothing more, with DEBUG "Service '{}' was
//      started again after an end less than an interval ago; the next pass reconciles it": a
//      program that ends at once is started at most once per interval, as by the passes alone.
//   4. Otherwise the service's step without an instance, waiting for the service's lock like an
//      operation of the control API: so it never runs beside a pass's step of the service or
//      another operation on it, and its restart is the restart policy's ("never" keeps it down as
//      Failed, the first restart after a run is immediate, the backoff applies to the ones that
//      follow). Its result is reported as a pass's are (log_pass_results).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "reconciler/loop/reconciler.h"

namespace corvane {

boost::asio::awaitable<void> step_after_exit(Reconciler reconciler, std::string name, WatchedProcess ended);

}  // namespace corvane
