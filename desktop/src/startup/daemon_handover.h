// The daemon's install road as the shell runs it, from the tray or the page, while it may be
// running the embedded orchestrator. One orchestrator works on a data directory at a time, and the
// daemon works on the one the embedded orchestrator holds; so the shell lets go of it first, and
// the daemon adopts the services as they run. When the road fails after that, the shell takes the
// services back, so that a failed install leaves the application as it was.
//
// install_daemon_from_shell, with an orchestrator in the slot, in this order:
//   1. the installer's check_install_road (the daemon beside the shell, a service manager that
//      answers, nothing listening on the daemon's port, whose holder the error names); a failure
//      ends here, nothing changed;
//   2. hand_over_to_daemon (below); a failure goes to step 4 without the road;
//   3. the installer's install road with `events` (its wait counts only the unit's own listener);
//      success ends here, in external mode, the address published once the daemon's listener is
//      found to be ours and the unit's own;
//   4. the take-back: the daemon asked to hand its services back (the installer's
//      hand_back_daemon_services; when it was asked, a wait of up to 15 s for the data directory to
//      be free), then the daemon's service stopped (its outcome dropped; a daemon that handed the
//      services back stops none of them, and one that did not lets go of the directory so), "🔁
//      Taking the services back from the daemon", a wait of up to 15 s for the data directory to
//      be free, a new orchestrator from `factory` on `config` (it adopts the services as they run),
//      into the slot, its API server listening (its sender into the API slot), started, "✅
//      Embedded Corvane orchestrator started successfully" and "✅ API server started on port
//      7340", the mode set back to embedded and the address published; then the road's error.
// Each of these failures is also written to standard error as "❌ Failed to install service:
// {error}". When the take-back fails in part, its error follows the road's: "{error}\n\nThe
// embedded orchestrator could not be brought back: {take-back error}" (a server that could not
// listen, an orchestrator that could not be made or started; what could be made is kept, and the
// mode is embedded whenever an orchestrator was made).
// With an empty slot (external mode, or a start-up that has not got that far) it is the installer's
// road alone.
//
// Blocking: call these from a worker thread.
#pragma once

#include <expected>
#include <string>

#include "orchestrator/config.h"
#include "service/service_installer.h"
#include "startup/console.h"
#include "startup/embedded_orchestrator.h"
#include "startup/shell_slots.h"

namespace corvane::desktop {

struct ShellInstall {
  DaemonInstaller& installer;
  ShellSlots& slots;
  OrchestratorFactory& factory;  // makes the orchestrator of the take-back
  OrchestratorConfig config;     // the embedded orchestrator's
  Console& console;
};

std::expected<void, std::string> install_daemon_from_shell(const ShellInstall& install, EventSink& events);

// With an orchestrator in the slot, in this order: "🔁 Handing the services over to the daemon" on
// standard output; the slot emptied and the page's address withdrawn; the API server's sender
// taken out and fired (port 7340 closes); the orchestrator's hand-over (every service keeps
// running); the mode set to external. A later close or signal stops nothing then, as in external
// mode. The hand-over's failure is its error ("the data directory {dir} is still held"). With an
// empty slot nothing happens.
std::expected<void, std::string> hand_over_to_daemon(ShellSlots& slots, Console& console);

}  // namespace corvane::desktop
