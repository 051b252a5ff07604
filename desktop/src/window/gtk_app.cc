/*
 * Checks that a display can be opened, then runs the GTK main loop and gives it work from outside:
 * descriptors to watch and tasks to run on its thread. Callables are kept on the heap, because
 * GLib holds only a bare pointer to them.
 */
#include "window/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

namespace corvane::desktop {

std::expected<GtkApp, std::string> GtkApp::open(int& argc, char**& argv) {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  // Without a display GTK would end the process itself, with its own status.
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    return std::unexpected(std::string("no display: neither DISPLAY nor WAYLAND_DISPLAY is set"));
  }
  if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open the display"));
  return GtkApp();
}

void GtkApp::watch_readable(int fd, std::function<void()> ready) {
  // Held by pointer so that the address given to GLib stays the same when the vector grows.
  watchers_.push_back(std::make_unique<std::function<void()>>(std::move(ready)));
  sources_.push_back(g_unix_fd_add(
      fd, G_IO_IN,
      [](int, GIOCondition, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      watchers_.back().get()));
}

bool GtkApp::on_loop_thread() const { return g_main_context_is_owner(g_main_context_default()); }

void GtkApp::post(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  // When the caller already owns the default context, the task runs before this returns; otherwise
  // it is queued for the loop.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkApp::run() { gtk_main(); }

void GtkApp::quit() { gtk_main_quit(); }

GtkApp::~GtkApp() {
  // Runs before `watchers_` is destroyed. A moved-from object has an empty list and removes
  // nothing.
  for (unsigned source : sources_) g_source_remove(source);
}

}  // namespace corvane::desktop
