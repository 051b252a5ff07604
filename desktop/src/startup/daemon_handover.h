// hand_over_to_daemon: what the shell does before the install road while it runs the embedded
// orchestrator. One orchestrator works on a data directory at a time, and the daemon works on the
// one the embedded orchestrator holds; so the shell lets go of it first, and the daemon adopts the
// services as they run.
//
// With an orchestrator in the slot, in this order: "🔁 Handing the services over to the daemon" on
// standard output; the slot emptied; the API server's sender taken out and fired (port 7340
// closes); the orchestrator's hand-over (every service keeps running; a failure is written to
// standard error as "❌ Failed to hand the services over: {error}", and the install road then
// finds the daemon unable to start and says so); the mode set to external,
// so that the page is told the daemon's address from then on. A later close or signal stops
// nothing then, as in external mode. With an empty slot (external mode, or a start-up that has not
// got that far) nothing happens. Blocking: call it from a worker thread.
#pragma once

#include "startup/console.h"
#include "startup/shell_slots.h"

namespace corvane::desktop {

void hand_over_to_daemon(ShellSlots& slots, Console& console);

}  // namespace corvane::desktop
