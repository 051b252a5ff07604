/*
 * Turns a chosen tray item into work: showing the window happens on the calling thread, while the
 * update check and the daemon tasks go to workers because they block on dialogs and service
 * commands. A daemon task confirms where it changes much, calls the installer and passes the
 * outcome to a closing dialog. The optional hooks around the installer calls let the page drop or
 * regain the daemon's address, so their place before or after a call matters.
 */
#include "tray/tray_actions.h"

#include <thread>

#include "startup/shell_log.h"
#include "tray/tray_menu.h"

namespace corvane::desktop {

namespace {

// Yes and No: `ask` gives true for Yes, and the callers go on only then.
MessageDialog confirmation(std::string_view title, std::string_view text, DialogKind kind) {
  return {.title = std::string(title), .text = std::string(text), .kind = kind, .buttons = DialogButtons::YesNo};
}

// With a single OK button there is nothing to choose, so callers drop the result of `ask`.
MessageDialog notice(std::string_view title, std::string text, DialogKind kind) {
  return {.title = std::string(title), .text = std::move(text), .kind = kind, .buttons = DialogButtons::Ok};
}

}  // namespace

void TrayActions::handle_tray_menu_event(std::string_view id) {
  if (id == kShowWindowItem) {
    if (ports_.show_window) ports_.show_window();
  } else if (id == kCheckUpdatesItem) {
    // The workers capture only `this` and not `id`, a view whose text need not outlive the
    // handler.
    workers_.run([this] {
      if (ports_.check_for_updates) ports_.check_for_updates(/*show_dialogs=*/true);
    });
  } else if (id == kInstallServiceItem) {
    workers_.run([this] { install(); });
  } else if (id == kStartServiceItem) {
    workers_.run([this] { start(); });
  } else if (id == kStopServiceItem) {
    workers_.run([this] { stop(); });
  } else if (id == kUninstallServiceItem) {
    workers_.run([this] { uninstall(); });
  }
}

void TrayActions::install() {
  if (!ports_.dialogs.ask(confirmation("Install Service",
                                       "Install Corvane as a system service?\n\nThis will allow Corvane to run "
                                       "automatically at login and continue running even when this app is closed.",
                                       DialogKind::Info))) {
    return;
  }
  // The shell's road takes precedence when it is set. Both branches give the same expected type,
  // so the dialogs below do not depend on which one ran.
  auto installed =
      ports_.install ? ports_.install(ports_.events) : ports_.installer.setup_daemon_service_internal(ports_.events);
  if (!installed) {
    ports_.dialogs.ask(notice("Installation Failed",
                              with_log_location("Failed to install service: " + installed.error() +
                                                "\n\nPlease check the logs for more details."),
                              DialogKind::Error));
    // Returning here keeps a failed install away from the restart, so the application goes on as
    // it is.
    return;
  }
  ports_.dialogs.ask(notice("Installation Complete",
                            "Corvane service installed and started successfully!\n\nThe application will now "
                            "restart to switch to external service mode.",
                            DialogKind::Info));
  // Comes last, as the call does not return in the application: the user has closed the success
  // dialog by now, and a step placed after it would not run.
  if (ports_.restart) ports_.restart();
}

void TrayActions::start() {
  auto started = ports_.installer.start_daemon_service();
  // Called on this thread, so the success dialog waits until it returns. After a failed start it
  // is skipped and the error appears directly.
  if (started && ports_.daemon_running) ports_.daemon_running();
  finish(started, "Corvane service started successfully!", "Start Failed", "Failed to start service: ");
}

void TrayActions::stop() {
  if (!ports_.dialogs.ask(confirmation("Stop Service", "Stop Corvane service?\n\nAll managed services will be stopped.",
                                       DialogKind::Warning))) {
    return;
  }
  // After Yes and before the stop, so that a No leaves the page connected and a Yes lets it go
  // while the daemon still answers.
  if (ports_.daemon_stopping) ports_.daemon_stopping();
  auto stopped = ports_.installer.stop_daemon_service();
  finish_stop(stopped, "Corvane service stopped successfully!", "Stop Failed", "Failed to stop service: ");
}

void TrayActions::uninstall() {
  if (!ports_.dialogs.ask(confirmation("Uninstall Service",
                                       "Uninstall Corvane service?\n\nThis will stop and remove the service from "
                                       "your system.",
                                       DialogKind::Warning))) {
    return;
  }
  if (ports_.daemon_stopping) ports_.daemon_stopping();
  auto removed = ports_.installer.cleanup_daemon_service();
  finish_stop(removed, "Corvane service uninstalled successfully!", "Uninstall Failed",
              "Failed to uninstall service: ");
}

void TrayActions::finish_stop(const std::expected<void, std::string>& outcome, std::string_view success_text,
                              std::string_view failure_title, std::string_view failure_lead) {
  // The daemon may still run: its address is sought again on a thread of its own, since that waits
  // until the daemon answers (up to its health wait), while the failure is shown at once.
  std::jthread running;
  // Started only on failure. After a success `running` stays empty and its destructor has nothing
  // to join; otherwise the destructor joins when this function ends, so the task lasts until both
  // the dialog is closed and the search is over.
  if (!outcome && ports_.daemon_running) running = std::jthread([this] { ports_.daemon_running(); });
  finish(outcome, success_text, failure_title, failure_lead);
}

void TrayActions::finish(const std::expected<void, std::string>& outcome, std::string_view success_text,
                         std::string_view failure_title, std::string_view failure_lead) {
  // The error text is read only in the failure branch, since error() may not be called on an
  // outcome that holds success. With the lead "Failed to stop service: " and the error "boom" the
  // dialog reads "Failed to stop service: boom".
  if (outcome) {
    ports_.dialogs.ask(notice("Success", std::string(success_text), DialogKind::Info));
  } else {
    ports_.dialogs.ask(notice(failure_title, std::string(failure_lead) + outcome.error(), DialogKind::Error));
  }
}

}  // namespace corvane::desktop
