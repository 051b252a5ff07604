// The step that the end of a watched process runs at once (exit_watches.h), instead of leaving the
// service to the next pass. For the one service it does what a pass does:
//
//   1. Nothing while the loop is stopping or stopped or for a service not in the manifest. Then,
//      holding the service's lock (waiting for it like an operation of the control API, so that
//      the step never runs beside a pass's step of the service or another operation on it, and
//      reads the restart record that the start of the process saved), nothing when the service's
//      marker records another process than the one that ended (it was stopped or started again
//      meanwhile) or a process that still runs.
//   2. How the process ended (how_it_ended), the clean-up of the dead marker
//      (Reconciler::cleanup_dead_held, with one reading of the process table that the
//      restart shares) and the record of the end (note_ended: WARN "Service '{}' (PID {}) ended:
//      {how}", the run lasting until now), so that the queries show the end and its status at
//      once. The record is kept in memory; its file is written after the step only when the
//      service is still down (file_end_if_down): nothing between the end and the restart waits on
//      a disk write but the new marker's, and that one not on its syncs (they follow the start).
//   3. The service's step without an instance, still under that lock, with the beginning of the
//      current tick's pass (LoopSlot::tick_pass) as the moment of its one start a tick: when a
//      step has started the service since then, it decides Nothing, with DEBUG "Service '{}' was
//      started since this pass began; the next pass reconciles it": a program that ends at once
//      is started at most once per tick, by the passes alone, while one that ran into a later
//      tick (or was started on request, or adopted) is started again at once. Its restart is the restart
//      policy's ("never" keeps it down as Failed, the first restart after a run is immediate, the
//      backoff applies to the ones that follow). Its result is reported as a pass's are
//      (log_step_results).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "reconciler/loop/reconciler.h"

namespace corvane {

boost::asio::awaitable<void> step_after_exit(Reconciler reconciler, std::string name, WatchedProcess ended);

}  // namespace corvane
