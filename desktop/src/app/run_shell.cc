#include "app/run_shell.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "config/app_dirs.h"
#include "context/application_context.h"
#include "shell/command_bridge.h"
#include "shell/single_instance.h"
#include "shell/trace.h"
#include "window/desktop_opener.h"
#include "window/gtk_app.h"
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

int fail(const std::string& line) {
  std::cerr << "❌ " << line << std::endl;
  return kFailureStatus;
}

}  // namespace

int run_shell(int argc, char** argv, const RunOptions& options) {
  std::optional<ApplicationContext> context = build_context_on_own_thread();
  if (!context) return fail("building the generated context failed");
  if (options.assets) context->assets = EmbeddedAssetTable(*options.assets);

  // The DMA-BUF renderer costs about 100 MB for the same picture.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  auto app = GtkApp::open(argc, argv);
  if (!app) return fail(app.error());

  auto guard = SingleInstance::acquire(instance_runtime_dir(context->config.identifier));
  if (!guard) return fail(guard.error());
  if (guard->role() == SingleInstance::Role::Later) {
    std::cout << "✅ Corvane is already running: its window is shown" << std::endl;
    return 0;
  }

  const std::optional<AppDirs> dirs = app_dirs(context->config.identifier);
  if (!dirs) return fail("cannot find the application's directories: no home directory");

  DesktopOpener opener;
  const CommandBridge bridge(context->authority.access, new_bridge_token(), opener);
  WebWindow window({.context = &*context,
                    .bridge = &bridge,
                    .app = &*app,
                    .data_dir = dirs->data / "webview",
                    .cache_dir = dirs->cache / "webview"});
  app->watch_readable(guard->listen_fd(), [&] {
    if (!guard->serve_one()) return;
    trace("window presented");
    window.present();
  });
  if (options.on_window) options.on_window(window, *app);
  app->run();
  return 0;
}

}  // namespace corvane::desktop
