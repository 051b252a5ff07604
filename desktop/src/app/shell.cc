#include "app/shell.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/system_tray.h"
#include "shell/trace.h"
#include "startup/api_trust.h"
#include "startup/close_confirmation.h"
#include "startup/restart.h"
#include "startup/signal_watcher.h"
#include "startup/sync_status_address.h"

namespace corvane::desktop {

int report_failure(const std::string& line) {
  write_whole_line(stderr, "❌ " + line);
  return 101;
}

Shell::Shell(Parts parts)
    : parts_(std::move(parts)),
      console_(standard_console_, parts_.dirs.log / kShellLogName),
      exit_{.console = console_, .exit_process = exit_now},
      api_url_(slots_.api_address),
      factory_(console_),
      shell_install_{.installer = daemon_,
                     .slots = slots_,
                     .factory = factory_,
                     .config = OrchestratorConfig::for_identifier(kAppIdentifier),
                     .console = console_},
      service_commands_(daemon_, late_events_, [this](EventSink& events) { return install(events); }),
      bridge_(parts_.context.authority.access, new_bridge_token(), opener_, {&api_url_, &service_commands_}),
      dialogs_(parts_.app),
      updater_(configured_updater(parts_.context.config, parts_.gtk_left)) {
  // The page is told each change of the API's address; the holder of the address is checked again
  // before it is given out anew and while it is held.
  slots_.api_address.set_trust(system_api_trust(daemon_));
  // A withdrawal returns once the page has let the address go (2 s at most), so that whatever
  // comes next (the embedded server closed at a hand-over, the daemon stopped) never leaves the
  // port to another program while the page still sends to it.
  slots_.api_address.on_change([this](const std::optional<std::string>& address) {
    if (address) {
      late_events_.send("api:address-changed", nlohmann::json(*address));
    } else {
      late_events_.send_and_wait("api:address-changed", nlohmann::json(nullptr), std::chrono::seconds(2));
    }
  });
}

std::expected<void, std::string> Shell::install(EventSink& events) const {
  return install_daemon_from_shell(shell_install_, events);
}

void Shell::start(std::function<void()> work) {
  std::lock_guard lock(threads_mu_);
  threads_.emplace_back(std::move(work));
}

void Shell::run() {
  GtkApp& app = parts_.app;
  // The web view cannot live without its directories (WebKit ends the process): a data or cache
  // directory that cannot be made is the start-up's initialisation failure, said before it is made.
  if (auto made = create_app_dirs(parts_.dirs); !made) {
    start([this, error = made.error()] { fail_before_startup(dialogs_, exit_, error); });
    app.run();
    exit_now(kStartupFailedStatus);
  }
  WebWindow& window = window_.emplace(
      WebWindowSetup{.context = &parts_.context,
                     .bridge = &bridge_,
                     .app = &app,
                     .on_close_request = [this] { start([this] { confirm_close(dialogs_, slots_, exit_); }); },
                     .data_dir = parts_.dirs.data / "webview",
                     .cache_dir = parts_.dirs.cache / "webview",
                     .automation = parts_.automation,
                     // The page reads the sync service's status from that service's own port.
                     .connect_sources =
                         [data_dir = shell_install_.config.data_dir] {
                           std::optional<std::string> address = sync_status_address(data_dir);
                           return address ? std::vector<std::string>{*address} : std::vector<std::string>();
                         }});
  dialogs_.set_parent(window.gtk_window());
  app.watch_readable(parts_.guard.listen_fd(), [this] {
    if (!parts_.guard.serve_one()) return;
    trace("window presented");
    window_->present();
  });

  // The setup step: the slots exist; the start-up task, then the signal watcher.
  WindowEvents& events = events_.emplace(app, window);
  late_events_.attach(events);
  const StartupTask& startup = startup_.emplace(
      StartupTask{.daemon = daemon_,
                  .factory = factory_,
                  .dialogs = dialogs_,
                  .events = events,
                  .slots = slots_,
                  .exit = exit_,
                  .pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }});
  start([&startup] { run_startup_task(startup); });
  watch_shutdown_signals(slots_, exit_);
  watch_api_address(slots_.api_address);
  const UpdateCheck& update_check = update_check_.emplace(UpdateCheck{.updater = updater_ ? &*updater_ : nullptr,
                                                                      .version = parts_.context.config.version,
                                                                      .console = console_,
                                                                      .dialogs = dialogs_,
                                                                      .events = events});
  const auto install_road = [this](EventSink& sink) { return install(sink); };
  auto tray = setup_system_tray(
      {.installer = daemon_,
       .dialogs = dialogs_,
       .events = events,
       .install = install_road,
       .restart = [this] { restart_now(parts_.program, parts_.arguments); },
       .check_for_updates = [&update_check](bool show_dialogs) { check_for_updates(update_check, show_dialogs); },
       .show_window = [this] { window_->present(); },
       // In external mode the page's address is the daemon's: withdrawn
       // before it stops, published again once the unit's daemon answers.
       .daemon_stopping =
           [this] {
             if (slots_.mode.get() == ServiceMode::External) slots_.api_address.withdraw();
           },
       .daemon_running =
           [this] {
             if (slots_.mode.get() == ServiceMode::External && daemon_.wait_for_daemon_healthy(nullptr)) {
               slots_.api_address.publish(ServiceMode::External);
             }
           }},
      slots_.mode, app, parts_.runtime_dir);
  if (!tray) exit_now(report_failure(tray.error()));
  spawn_update_check(update_check, /*show_dialogs=*/false);

  if (parts_.options.on_window) parts_.options.on_window(window, app);
  app.run();
  // The shell's threads may still be at work: end here rather than tear down what they use.
  exit_now(0);
}

}  // namespace corvane::desktop
