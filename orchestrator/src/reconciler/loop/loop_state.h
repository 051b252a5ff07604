// LoopState: the reconciler's own state, for the files of its loop alone (the pass, the step, the
// exit step, the queries, and their tests). The orchestrator, the control API and the shell never
// include this: they reach the reconciler through its operations (reconciler.h).
#pragma once

#include "reconciler/loop/reconciler.h"

namespace corvane {

class LoopState {
 public:
  static ServiceNotes& notes(const Reconciler& reconciler) { return reconciler.notes(); }
  static LoopSlot& loop(const Reconciler& reconciler) { return reconciler.loop_slot(); }
  static SteadyCell& heartbeat(const Reconciler& reconciler) { return reconciler.heartbeat(); }
  static TimeCell& last_pass(const Reconciler& reconciler) { return reconciler.last_reconciliation(); }
  static ExitWatches& exit_watches(const Reconciler& reconciler) { return reconciler.exit_watches(); }
};

}  // namespace corvane
