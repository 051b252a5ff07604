#include "app/run_shell.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/system_tray.h"
#include "config/app_dirs.h"
#include "context/application_context.h"
#include "embedded/hosted_orchestrator.h"
#include "platform/own_executable.h"
#include "service/service_commands.h"
#include "service/service_installer.h"
#include "shell/command_bridge.h"
#include "shell/single_instance.h"
#include "shell/trace.h"
#include "startup/api_trust.h"
#include "startup/api_url_command.h"
#include "startup/close_confirmation.h"
#include "startup/console.h"
#include "startup/daemon_handover.h"
#include "startup/restart.h"
#include "startup/shell_log.h"
#include "startup/signal_watcher.h"
#include "startup/startup_task.h"
#include "startup/sync_status_address.h"
#include "startup/window_events.h"
#include "update/check_for_updates.h"
#include "update/feed_updater.h"
#include "window/desktop_opener.h"
#include "window/gtk_app.h"
#include "window/gtk_dialogs.h"
#include "window/web_window.h"

namespace corvane::desktop {

namespace {

constexpr int kFailureStatus = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The context, built on a thread of its own with an 8 MiB stack; nullopt when that fails in any way.
std::optional<ApplicationContext> build_context_on_own_thread() {
  struct Slot {
    std::optional<ApplicationContext> context;
  } slot;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  const bool sized = pthread_attr_setstacksize(&attributes, kContextStack) == 0;
  pthread_t thread;
  const auto body = +[](void* data) -> void* {
    try {
      auto built = build_application_context();
      if (built) static_cast<Slot*>(data)->context.emplace(std::move(*built));
    } catch (...) {
    }
    return nullptr;
  };
  const bool started = sized && pthread_create(&thread, &attributes, body, &slot) == 0;
  pthread_attr_destroy(&attributes);
  if (!started || pthread_join(thread, nullptr) != 0) return std::nullopt;
  return std::move(slot.context);
}

// The page's events from tasks that exist before the window does: dropped until attach(), then
// handed to the window's sink.
class LateEvents : public EventSink {
 public:
  void attach(EventSink& sink) { target_.store(&sink); }
  void send(std::string_view event, const nlohmann::json& payload) override {
    if (EventSink* target = target_.load()) target->send(event, payload);
  }
  bool send_and_wait(std::string_view event, const nlohmann::json& payload, std::chrono::milliseconds limit) override {
    EventSink* target = target_.load();
    return target && target->send_and_wait(event, payload, limit);
  }

 private:
  std::atomic<EventSink*> target_{nullptr};
};

int fail(const std::string& line) {
  write_whole_line(stderr, "❌ " + line);
  return kFailureStatus;
}

}  // namespace

int run_shell(int argc, char** argv, const RunOptions& options) {
  std::optional<ApplicationContext> context = build_context_on_own_thread();
  if (!context) return fail("building the generated context failed");
  if (options.assets) context->assets = EmbeddedAssetTable(*options.assets);

  // What a restart runs again: this program with the arguments it was given, before GTK takes its own.
  const std::vector<std::string> arguments(argv, argv + argc);
  const bool automation = arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), "--automation") != arguments.end();
  const auto own = platform::own_executable();
  const std::filesystem::path program = own ? *own : std::filesystem::path("/proc/self/exe");

  // The DMA-BUF renderer costs about 100 MB for the same picture.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  auto app = GtkApp::open(argc, argv);
  if (!app) return fail(app.error());

  const std::filesystem::path runtime_dir = instance_runtime_dir(context->config.identifier);
  auto guard = SingleInstance::acquire(runtime_dir);
  if (!guard) return fail(guard.error());
  if (guard->role() == SingleInstance::Role::Later) {
    write_whole_line(stdout, "✅ Corvane is already running: its window is shown");
    return 0;
  }

  const std::optional<AppDirs> dirs = app_dirs(context->config.identifier);
  if (!dirs) return fail("cannot find the application's directories: no home directory");

  StandardConsole standard_console;
  LoggedConsole console(standard_console, dirs->log / kShellLogName);
  const ShellExit exit{.console = console, .exit_process = exit_now};
  ShellSlots slots;
  DaemonInstaller daemon;
  LateEvents late_events;
  // The page is told each change of the API's address; the holder of the address is checked again
  // before it is given out anew and while it is held.
  slots.api_address.set_trust(system_api_trust(daemon));
  // A withdrawal returns once the page has let the address go (2 s at most), so that whatever
  // comes next (the embedded server closed at a hand-over, the daemon stopped) never leaves the
  // port to another program while the page still sends to it.
  slots.api_address.on_change([&](const std::optional<std::string>& address) {
    if (address) {
      late_events.send("api:address-changed", nlohmann::json(*address));
    } else {
      late_events.send_and_wait("api:address-changed", nlohmann::json(nullptr), std::chrono::seconds(2));
    }
  });
  ApiUrlCommand api_url(slots.api_address);
  HostedOrchestratorFactory factory(console);
  const ShellInstall shell_install{.installer = daemon,
                                   .slots = slots,
                                   .factory = factory,
                                   .config = OrchestratorConfig::for_identifier(kAppIdentifier),
                                   .console = console};
  const auto install = [&](EventSink& events) { return install_daemon_from_shell(shell_install, events); };
  ServiceCommands service_commands(daemon, late_events, install);
  DesktopOpener opener;
  const CommandBridge bridge(context->authority.access, new_bridge_token(), opener,
                             {&api_url, &service_commands});
  GtkDialogs dialogs(*app);
  // The web view cannot live without its directories (WebKit ends the process): a data or cache
  // directory that cannot be made is the start-up's initialisation failure, said before it is made.
  if (auto made = create_app_dirs(*dirs); !made) {
    std::thread([&, error = made.error()] { fail_before_startup(dialogs, exit, error); }).detach();
    app->run();
    exit_now(kStartupFailedStatus);
  }
  WebWindow window({.context = &*context,
                    .bridge = &bridge,
                    .app = &*app,
                    .on_close_request = [&] { std::thread([&] { confirm_close(dialogs, slots, exit); }).detach(); },
                    .data_dir = dirs->data / "webview",
                    .cache_dir = dirs->cache / "webview",
                    .automation = automation,
                    // The page reads the sync service's status from that service's own port.
                    .connect_sources = [data_dir = shell_install.config.data_dir] {
                      std::optional<std::string> address = sync_status_address(data_dir);
                      return address ? std::vector<std::string>{*address} : std::vector<std::string>();
                    }});
  dialogs.set_parent(window.gtk_window());
  app->watch_readable(guard->listen_fd(), [&] {
    if (!guard->serve_one()) return;
    trace("window presented");
    window.present();
  });

  // The setup step: the slots exist; the start-up task, then the signal watcher.
  WindowEvents events(*app, window);
  late_events.attach(events);
  const StartupTask startup{.daemon = daemon,
                            .factory = factory,
                            .dialogs = dialogs,
                            .events = events,
                            .slots = slots,
                            .exit = exit,
                            .pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
  std::thread([&] { run_startup_task(startup); }).detach();
  watch_shutdown_signals(slots, exit);
  watch_api_address(slots.api_address);
  std::optional<FeedUpdater> updater = configured_updater(context->config, std::vector<std::string>(argv, argv + argc));
  const UpdateCheck update_check{.updater = updater ? &*updater : nullptr,
                                 .version = context->config.version,
                                 .console = console,
                                 .dialogs = dialogs,
                                 .events = events};
  auto tray = setup_system_tray({.installer = daemon,
                                 .dialogs = dialogs,
                                 .events = events,
                                 .install = install,
                                 .restart = [&] { restart_now(program, arguments); },
                                 .check_for_updates = [&](bool show_dialogs) { check_for_updates(update_check, show_dialogs); },
                                 .show_window = [&] { window.present(); },
                                 // In external mode the page's address is the daemon's: withdrawn
                                 // before it stops, published again once the unit's daemon answers.
                                 .daemon_stopping =
                                     [&] {
                                       if (slots.mode.get() == ServiceMode::External) slots.api_address.withdraw();
                                     },
                                 .daemon_running =
                                     [&] {
                                       if (slots.mode.get() == ServiceMode::External && daemon.wait_for_daemon_healthy(nullptr)) {
                                         slots.api_address.publish(ServiceMode::External);
                                       }
                                     }},
                                slots.mode, *app, runtime_dir);
  if (!tray) exit_now(fail(tray.error()));
  spawn_update_check(update_check, /*show_dialogs=*/false);

  if (options.on_window) options.on_window(window, *app);
  app->run();
  // The shell's threads may still be at work: end here rather than tear down what they use.
  exit_now(0);
}

}  // namespace corvane::desktop
