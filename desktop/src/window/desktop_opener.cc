/*
 * Starts `xdg-open` for one address and turns a GLib spawn failure into an error text; success
 * means only that the process started.
 */
#include "window/desktop_opener.h"

#include <glib.h>

#include "util/utf8.h"

namespace corvane::desktop {

std::expected<void, std::string> DesktopOpener::open(const std::string& url) {
  char program[] = "xdg-open";
  // The argument vector takes writable strings, so the const address is copied into a local first.
  std::string argument = url;
  char* argv[] = {program, argument.data(), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib detaches the child, so no zombie is left to reap.
  const gboolean started =
      g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                    nullptr, nullptr, nullptr, &error);
  if (!started) {
    std::string reason = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("cannot open " + clipped(url) + ": " + reason);
  }
  return {};
}

}  // namespace corvane::desktop
