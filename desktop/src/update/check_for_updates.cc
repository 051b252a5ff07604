/*
 * Carries one update check from the question to the feed through to the restart, on the calling
 * thread. Each stage returns early when it fails or has nothing to do, so the next can rely on its
 * result. Console lines are written in either case, while show_dialogs silences just the dialogs
 * for a failed check and for no update.
 */
#include "update/check_for_updates.h"

#include <thread>

#include "update/download_progress.h"
#include "util/utf8.h"

namespace corvane::desktop {
namespace {

// What the feed gives (its version, its package's address) reaches the error texts: they are shown
// and logged by a prefix of this many bytes, so that a dialog keeps its text and button on screen.
constexpr std::size_t kErrorTextBytes = 1000;

// The answer is ignored, since an OK dialog leaves nothing to decide.
void tell(Dialogs& dialogs, DialogKind kind, std::string title, std::string text) {
  dialogs.ask({.title = std::move(title), .text = std::move(text), .kind = kind, .buttons = DialogButtons::Ok});
}

}  // namespace

void check_for_updates(const UpdateCheck& check, bool show_dialogs) {
  if (check.updater == nullptr) return;
  Console& console = check.console;
  auto found = check.updater->check();
  if (!found) {
    const std::string text = "Failed to check for updates: " + clipped(found.error(), kErrorTextBytes);
    console.err(text);
    if (show_dialogs) tell(check.dialogs, DialogKind::Error, "Update Check Error", text);
    return;
  }
  // Two layers are unwrapped: the outer one holds an error, the inner one is empty when nothing
  // newer exists.
  if (!*found) {
    console.out("No updates available");
    if (show_dialogs) {
      tell(check.dialogs, DialogKind::Info, "No Updates Available",
           "You're running the latest version (v" + check.version + ").");
    }
    return;
  }
  // Refers into `found`, which lives until the function returns and so covers the download.
  const AvailableUpdate& update = **found;
  // The offered version comes from the feed: it is shown by a short prefix.
  const std::string offered = clipped(update.version);
  console.out("Update available: " + update.current_version + " -> " + offered);
  // Asked even when show_dialogs is false, because nothing is installed without consent.
  const bool accepted =
      check.dialogs.ask({.title = "Update Available",
                         .text = "Update v" + offered + " is available. Would you like to install it now?",
                         .kind = DialogKind::Info,
                         .buttons = DialogButtons::YesNo});
  if (!accepted) {
    console.out("User declined update");
    return;
  }
  console.out("User confirmed update, downloading and installing...");
  // Declared before the call because the chunk callback feeds it by reference during the download.
  DownloadProgress progress(console, check.events);
  const auto installed = check.updater->download_and_install(
      update, [&](std::size_t length, std::optional<std::uint64_t> total) { progress.on_chunk(length, total); },
      [&] { console.out("Update download completed, installing..."); });
  if (!installed) {
    const std::string error = clipped(installed.error(), kErrorTextBytes);
    console.err("Failed to download and install update: " + error);
    tell(check.dialogs, DialogKind::Error, "Update Error", "Failed to install update: " + error);
    return;
  }
  console.out("Update installed successfully, preparing to restart...");
  // Comes before the restart, as the application may be gone afterwards.
  tell(check.dialogs, DialogKind::Info, "Update Complete",
       "Update downloaded and installed successfully. The application will restart to apply the update.");
  console.out("Restarting application...");
  // restart() returns the reason for a failure, so this line is printed only if it comes back.
  console.err("Failed to restart: " + check.updater->restart());
}

void spawn_update_check(const UpdateCheck& check, bool show_dialogs) {
  // The flag is copied because this function returns at once; `check` is held by reference.
  std::thread([&check, show_dialogs] { check_for_updates(check, show_dialogs); }).detach();
}

}  // namespace corvane::desktop
