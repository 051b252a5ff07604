// The close-confirmation task: run on a worker thread for each close request of a window (the
// window itself stays open; each request asks again).
//
// Shows the warning dialog "Confirm Exit", "Are you sure you want to close Corvane? This will stop
// all running services." with Yes and No, and waits. No: nothing happens. Yes: takes a reference to
// what the orchestrator slot holds (possibly nothing) and runs graceful_shutdown with the reason
// "user confirmation", that orchestrator and the API slot (status 0).
#pragma once

#include "startup/dialogs.h"
#include "startup/graceful_shutdown.h"
#include "startup/shell_slots.h"

namespace corvane::desktop {

void confirm_close(Dialogs& dialogs, ShellSlots& slots, const ShellExit& exit);

}  // namespace corvane::desktop
