/*
 * Asks the user before closing and shuts down on Yes.
 */
#include "startup/close_confirmation.h"

namespace corvane::desktop {

void confirm_close(Dialogs& dialogs, ShellSlots& slots, const ShellExit& exit) {
  const bool yes = dialogs.ask({.title = "Confirm Exit",
                                .text = "Are you sure you want to close Corvane? This will stop all running services.",
                                .kind = DialogKind::Warning,
                                .buttons = DialogButtons::YesNo});
  if (!yes) return;
  // The slot is read only after the answer: a handover to the daemon made while the dialog was
  // open has emptied it.
  graceful_shutdown(exit, "user confirmation", slots.orchestrator.get(), &slots.api_shutdown);
}

}  // namespace corvane::desktop
