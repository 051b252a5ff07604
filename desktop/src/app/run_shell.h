// The desktop application's start: the application context, the display, one copy per user, then
// the window "main", the start-up task (startup/startup_task.h) and the signal watcher
// (startup/signal_watcher.h), the tray (app/system_tray.h), and the event loop on the calling
// (main) thread. A close request of the window asks for confirmation (startup/close_confirmation.h);
// the page's "get_api_base_url" is answered by startup/api_url_command.h; the page's install
// command and the tray's install hand the embedded orchestrator over to the daemon first
// (startup/daemon_handover.h); the tray's install restarts the application (startup/restart.h).
// After the tray, a silent update check runs in the background (update/check_for_updates.h); the
// tray's "Check for Updates" runs the same check with its dialogs. With the argument --automation
// the window's web view may be driven by WebDriver (window/web_window.h), for automated tests.
// Everything after the directories is the Shell (app/shell.h), which owns the shell's threads.
//
// Exit statuses: 0 when the event loop ends, after the graceful shutdown, or when another copy
// already runs (that copy shows its window); 1 when the embedded orchestrator cannot be created or
// started (after its dialog); 101 when the context cannot be built ("❌ building the generated
// context failed", before any window), when there is no display, or when the single-instance guard,
// the application's directories or the tray cannot be set up (one line on standard error each).
// Returns only on those early ends: every later end ends the process where it happens.
#pragma once

#include <functional>

#include "assets/asset_table_data.h"
#include "shell/shell_ports.h"

namespace corvane::desktop {

struct RunOptions {
  // Serves these pages instead of the front end's; for the window layer's own tests.
  const AssetTableData* assets = nullptr;
  // Called once the window exists, before the event loop runs.
  std::function<void(MainWindow&, AppControl&)> on_window;
};

int run_shell(int argc, char** argv, const RunOptions& options = {});

}  // namespace corvane::desktop
