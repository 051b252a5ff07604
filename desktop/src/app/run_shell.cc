/*
 * Gathers what the Shell needs and then gives it control for good. The context is built first,
 * because its identifier selects both the runtime directory of the single-instance guard and the
 * application's directories. GTK is opened before the guard is acquired, and each failing step
 * returns before the next begins. The results stay locals of run_shell, since the Shell holds
 * references to several of them.
 */
#include "app/run_shell.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "config/app_dirs.h"
#include "context/application_context.h"
#include "platform/own_executable.h"
#include "shell/single_instance.h"
#include "startup/console.h"
#include "window/gtk_app.h"

namespace corvane::desktop {

namespace {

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
  // The unary plus turns the lambda into the plain function pointer pthread_create expects. An
  // exception leaving a thread's function would end the process, so it is swallowed here and the
  // slot simply stays empty.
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
  // The join must come before the slot is read or this function returns, since the thread writes
  // into a local of this stack frame.
  if (!started || pthread_join(thread, nullptr) != 0) return std::nullopt;
  return std::move(slot.context);
}

}  // namespace

int run_shell(int argc, char** argv, const RunOptions& options) {
  std::optional<ApplicationContext> context = build_context_on_own_thread();
  if (!context) return report_failure("building the generated context failed");
  if (options.assets) context->assets = EmbeddedAssetTable(*options.assets);

  // What a restart runs again: this program with the arguments it was given, before GTK takes its own.
  const std::vector<std::string> arguments(argv, argv + argc);
  // The search skips the program's own name. The size check keeps begin() + 1 valid when there are
  // no arguments at all.
  const bool automation =
      arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), "--automation") != arguments.end();
  const auto own = platform::own_executable();
  const std::filesystem::path program = own ? *own : std::filesystem::path("/proc/self/exe");

  // The DMA-BUF renderer costs about 100 MB for the same picture.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  auto app = GtkApp::open(argc, argv);
  if (!app) return report_failure(app.error());

  const std::filesystem::path runtime_dir = instance_runtime_dir(context->config.identifier);
  auto guard = SingleInstance::acquire(runtime_dir);
  if (!guard) return report_failure(guard.error());
  if (guard->role() == SingleInstance::Role::Later) {
    write_whole_line(stdout, "✅ Corvane is already running: its window is shown");
    return 0;
  }

  const std::optional<AppDirs> dirs = app_dirs(context->config.identifier);
  if (!dirs) return report_failure("cannot find the application's directories: no home directory");

  Shell shell({.context = *context,
               .app = *app,
               .guard = *guard,
               .dirs = *dirs,
               .runtime_dir = runtime_dir,
               .program = program,
               .arguments = arguments,
               .gtk_left = std::vector<std::string>(argv, argv + argc),
               .automation = automation,
               .options = options});
  // run() is [[noreturn]], so no status is returned here and the locals lent to the Shell are not
  // destroyed beneath it.
  shell.run();
}

}  // namespace corvane::desktop
