// TrayActions: what the tray's menu items do (handle_tray_menu_event) and the four daemon tasks
// behind them.
//
//   "show_window"        the window "main" shown and given the focus, at once
//   "check_updates"      the update check with its dialogs (check_for_updates(true)), on a worker
//   "install_service"    the install task     "start_service"      the start task
//   "stop_service"       the stop task        "uninstall_service"  the uninstall task
//   any other id         nothing (the mode line is disabled; the quit item is the window layer's)
//
// Each task and the update check runs at once on a worker thread of its own; the handler returns at
// once and nothing serialises the tasks. Dialogs (title / kind / text; confirmations Yes and No,
// all others OK; {error} is the installer's text as it comes, its own prefix included):
//   install    "Install Service" / info / "Install Corvane as a system service?\n\nThis will allow
//              Corvane to run automatically at login and continue running even when this app is
//              closed."; then "Installation Complete" / info / "Corvane service installed and
//              started successfully!\n\nThe application will now restart to switch to external
//              service mode." and the restart, or "Installation Failed" / error / "Failed to install
//              service: {error}\n\nPlease check the logs for more details." and, when the shell
//              keeps a log file, "\n\nLog file: {path}" (startup/shell_log.h)
//   start      no confirmation; "Success" / info / "Corvane service started successfully!" or
//              "Start Failed" / error / "Failed to start service: {error}"
//   stop       "Stop Service" / warning / "Stop Corvane service?\n\nAll managed services will be
//              stopped."; then "Success" / info / "Corvane service stopped successfully!" or
//              "Stop Failed" / error / "Failed to stop service: {error}"
//   uninstall  "Uninstall Service" / warning / "Uninstall Corvane service?\n\nThis will stop and
//              remove the service from your system."; then the cleanup (a stop whose outcome is
//              dropped, then the uninstall), and "Success" / info / "Corvane service uninstalled
//              successfully!" or "Uninstall Failed" / error / "Failed to uninstall service: {error}"
// The stop and the uninstall call `daemon_stopping` after Yes; the start calls `daemon_running`
// after its success, before its dialog; the stop and the uninstall call it after their failure on
// a thread of their task's own, beside the failure dialog, which comes at once; the task ends when
// both have. The uninstall's success
// needs the cleanup's: the stop, the disable and the removal of the unit (service_installer.h).
// No to a confirmation ends the task with nothing done. The install task, after Yes, runs the
// install road with the page's events (`install`: the shell's, which hands the embedded
// orchestrator over and takes it back when the road fails); after its success dialog it calls
// `restart` and goes no further.
#pragma once

#include <functional>
#include <string_view>

#include "service/service_installer.h"
#include "service/worker_threads.h"
#include "startup/dialogs.h"

namespace corvane::desktop {

struct TrayPorts {
  DaemonInstaller& installer;
  Dialogs& dialogs;
  EventSink& events;  // the install road's events reach the page through it
  // The install road, on the task's worker; empty: the installer's own road.
  std::function<std::expected<void, std::string>(EventSink&)> install;
  // Each may be empty (then nothing is done in its place).
  std::function<void()> restart;                             // on the task's worker; does not return in the application
  std::function<void(bool show_dialogs)> check_for_updates;  // on a worker; may block
  std::function<void()> show_window;                         // on the window's thread
  // On the task's threads: before the daemon is stopped (the stop and the uninstall), so that the
  // page lets go of its address first; and after a start that succeeded, before its dialog, or
  // beside the dialog of a stop or uninstall that failed (the daemon may run); it may block.
  std::function<void()> daemon_stopping;
  std::function<void()> daemon_running;
};

class TrayActions {
 public:
  // Everything `ports` refers to outlives the actions; the destructor waits for the tasks still
  // running.
  explicit TrayActions(TrayPorts ports) : ports_(std::move(ports)) {}

  // Called on the window's thread with the chosen item's id.
  void handle_tray_menu_event(std::string_view id);

 private:
  void install();
  void start();
  void stop();
  void uninstall();
  // The last dialog of the start, stop and uninstall tasks: "Success" with `success_text`, or
  // `failure_title` with `failure_lead` and the error.
  void finish(const std::expected<void, std::string>& outcome, std::string_view success_text,
              std::string_view failure_title, std::string_view failure_lead);
  // finish for the stop and the uninstall, with `daemon_running` beside a failure's dialog.
  void finish_stop(const std::expected<void, std::string>& outcome, std::string_view success_text,
                   std::string_view failure_title, std::string_view failure_lead);

  TrayPorts ports_;
  WorkerThreads workers_;  // last: joined before the ports go
};

}  // namespace corvane::desktop
