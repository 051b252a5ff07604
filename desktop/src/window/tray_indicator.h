// TrayIndicator: the tray's view (tray/tray_view.h) as an Ayatana application indicator over a GTK
// menu. The only place besides gtk_app, gtk_dialogs and web_window that calls GTK.
//
// The indicator shows its icon from a file (it takes no pixels), registers itself with the
// session's status-notifier host, and serves its menu over D-Bus; one that has not connected to the
// host's watcher a few seconds after the watcher appeared is made again (the library can lose its
// own race between the bus and the watcher, and then never registers). It has no tooltip: the model's
// title is the indicator's title. Choosing an action item calls `on_item` with the item's id;
// choosing the quit item ends the event loop (the application then ends without the graceful
// shutdown). Create it, and call it, on the window's thread only.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell_ports.h"
#include "tray/tray_view.h"

namespace corvane::desktop {

class TrayIndicator : public TrayView {
 public:
  // An active indicator with `icon` and an empty menu until the first show(). Fails with "cannot
  // create the tray indicator". `loop` outlives the indicator.
  static std::expected<std::unique_ptr<TrayIndicator>, std::string> create(
      const std::filesystem::path& icon, AppControl& loop, std::function<void(std::string_view id)> on_item);

  void show(const TrayModel& model) override;

  ~TrayIndicator() override;
  TrayIndicator(const TrayIndicator&) = delete;
  TrayIndicator& operator=(const TrayIndicator&) = delete;

  struct Widgets;

 private:
  explicit TrayIndicator(std::unique_ptr<Widgets> widgets);
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace corvane::desktop
