// Orchestrator::start, stop and restart (defined in lifecycle.cc; declared on Orchestrator).
// All messages carry the target "corvane::orchestrator::lifecycle".
//
// start: when the reconciler's loop runs (not hung), only step 3. Otherwise:
//   1. once per orchestrator (concurrent starts wait for the first): when the reconciler holds no
//      manifest, the newest history entry is applied again (INFO "Restoring manifest from history:
//      version {}", then INFO "Successfully restored manifest with {n} services" or WARN "Failed to
//      restore manifest: {}"); DEBUG "Active manifest already exists, skipping restoration" or
//      "No manifest history found" (also for a history that cannot be read). Never fails start.
//   2. Reconciler::start; its error is returned at once (nothing below happens).
//   3. a cancelled token is renewed; the refresh loop and then the LAN IP monitor are spawned, each
//      when its slot is empty and its period (fallback 300 s and 5 s) has whole seconds: INFO
//      "Manifest auto-refresh enabled (interval: {text})" / "... disabled (interval set to 0)",
//      "IP change monitoring enabled (interval: {text})" / "... disabled (interval set to 0)".
// stop: INFO "Stopping orchestrator - shutting down all services...", cancels the token, then for
//   each loop INFO "{loop} stop requested", empties its slot and waits up to 5 s for the task (INFO
//   "... stopped gracefully" or WARN "... did not stop within timeout"; the task is left to end),
//   then Reconciler::stop (the loop, then every instance, ten at a time): its error is returned;
//   else INFO "Orchestrator stopped successfully". Allowed on an orchestrator never started.
// restart: stop; on success start.
// Start, stop and the resets (resets.h) each hold lifecycle_mutex() for their whole run, so they
// never overlap: a start that comes while a reset runs waits for it, and a reset never runs its
// step half way into a start.
#pragma once

#include "orchestrator/orchestrator.h"
