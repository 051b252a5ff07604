// Orchestrator::get_status (defined in status.cc): never fails.
//   status        "running" when is_running()
//   started_at    the time the orchestrator was built
//   host          the platform's words and the LAN IP detected now ("127.0.0.1" when none)
//   reconciler    Reconciler::get_status
//   manifest_refresh_enabled   the refresh period (300 s for a text that does not parse) has whole
//                 seconds
//   last_manifest_refresh_at   the start of the latest refresh attempt
//   next_manifest_refresh_at   that plus the period, when enabled; none when the sum is beyond
//                 the largest time
#pragma once

#include "orchestrator/orchestrator.h"
