// Shell: the running desktop shell, once its context, display, single-instance guard and
// directories are there (run_shell.h makes them): the console, the slots, the daemon's installer,
// the page's commands and the dialogs; then, in run(), the window, the start-up task, the signal
// watcher, the API address watch, the tray, the update check and the event loop.
//
// The shell's own threads (the start-up task, each close request's confirmation, the dialog of a
// start-up that failed) are std::jthreads owned here and declared last, so they are joined before
// any part they use goes. run() still ends the process itself (exit_now) once the event loop
// ends, since those threads may be waiting for dialogs that no loop will answer any more.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/late_events.h"
#include "app/run_shell.h"
#include "config/app_dirs.h"
#include "context/application_context.h"
#include "embedded/hosted_orchestrator.h"
#include "service/service_commands.h"
#include "service/service_installer.h"
#include "shell/command_bridge.h"
#include "shell/single_instance.h"
#include "startup/api_url_command.h"
#include "startup/console.h"
#include "startup/daemon_handover.h"
#include "startup/graceful_shutdown.h"
#include "startup/shell_log.h"
#include "startup/shell_slots.h"
#include "startup/startup_task.h"
#include "startup/window_events.h"
#include "update/check_for_updates.h"
#include "update/feed_updater.h"
#include "window/desktop_opener.h"
#include "window/gtk_app.h"
#include "window/gtk_dialogs.h"
#include "window/web_window.h"

namespace corvane::desktop {

// Writes "❌ {line}" on standard error; gives the status of such a failure (101).
int report_failure(const std::string& line);

class Shell {
 public:
  // What run_shell made first; each outlives the shell.
  struct Parts {
    ApplicationContext& context;
    GtkApp& app;
    SingleInstance& guard;
    const AppDirs& dirs;
    std::filesystem::path runtime_dir;
    std::filesystem::path program;       // what a restart runs again
    std::vector<std::string> arguments;  // with these arguments (as given, before GTK took its own)
    std::vector<std::string> gtk_left;   // the arguments GTK left, which the updater reads
    bool automation = false;             // the window may be driven by WebDriver
    const RunOptions& options;
  };

  explicit Shell(Parts parts);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the shell on the calling (main) thread until its event loop ends, then ends the process
  // with 0; earlier ends end it where they happen (see run_shell.h).
  [[noreturn]] void run();

 private:
  // Runs `work` on a new thread owned by the shell. Thread-safe.
  void start(std::function<void()> work);
  std::expected<void, std::string> install(EventSink& events) const;

  Parts parts_;
  StandardConsole standard_console_;
  LoggedConsole console_;
  const ShellExit exit_;
  ShellSlots slots_;
  DaemonInstaller daemon_;
  LateEvents late_events_;
  ApiUrlCommand api_url_;
  HostedOrchestratorFactory factory_;
  const ShellInstall shell_install_;
  ServiceCommands service_commands_;
  DesktopOpener opener_;
  const CommandBridge bridge_;
  GtkDialogs dialogs_;
  std::optional<FeedUpdater> updater_;
  // Made in run(), in this order.
  std::optional<WebWindow> window_;
  std::optional<WindowEvents> events_;
  std::optional<StartupTask> startup_;
  std::optional<UpdateCheck> update_check_;

  std::mutex threads_mu_;
  std::vector<std::jthread> threads_;  // last: joined first
};

}  // namespace corvane::desktop
