// check_for_updates: asks the updater for a newer version, offers it, downloads and installs it with
// progress reports (download_progress.h), and restarts into it. Never fails: every failure is
// reported and ends the check.
//
// Lines (standard output unless marked) and dialogs, in the order they can come:
//   no updater: nothing at all;
//   check fails: stderr "Failed to check for updates: {error}"; with `show_dialogs`, the error
//     dialog "Update Check Error": "Failed to check for updates: {error}";
//   nothing newer: "No updates available"; with `show_dialogs`, the information dialog
//     "No Updates Available": "You're running the latest version (v{version}).";
//   an update: "Update available: {current} -> {new}", then always the Yes/No dialog
//     "Update Available": "Update v{new} is available. Would you like to install it now?";
//     No: "User declined update";
//     Yes: "User confirmed update, downloading and installing...", the progress lines,
//     "Update download completed, installing..." once the package has arrived; then
//       failure: stderr "Failed to download and install update: {error}" and always the error
//       dialog "Update Error": "Failed to install update: {error}";
//       success: "Update installed successfully, preparing to restart...", the information dialog
//       "Update Complete": "Update downloaded and installed successfully. The application will
//       restart to apply the update.", "Restarting application...", and the restart (no graceful
//       shutdown); a restart that fails prints stderr "Failed to restart: {error}".
// Every {error} is shown and logged by its first 1000 bytes (util/utf8.h's clipped): it may carry
// the feed's package address, whose length the feed decides. Every dialog but the confirmation has
// one OK button. Blocks its thread while dialogs wait and the
// package downloads: call it from a worker thread.
#pragma once

#include <string>

#include "service/daemon_service.h"
#include "startup/console.h"
#include "startup/dialogs.h"
#include "update/updater.h"

namespace corvane::desktop {

struct UpdateCheck {
  Updater* updater = nullptr;  // nullptr: no updater is configured
  std::string version;         // the running application's version
  Console& console;
  Dialogs& dialogs;
  EventSink& events;
};

void check_for_updates(const UpdateCheck& check, bool show_dialogs);

// Runs check_for_updates on a new detached thread; `check` must outlive it (the shell's does). The
// start-up check passes `show_dialogs` false, the tray's "Check for Updates" true.
void spawn_update_check(const UpdateCheck& check, bool show_dialogs);

}  // namespace corvane::desktop
