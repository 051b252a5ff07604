// The GTK event loop behind AppControl. The only place besides web_window that calls GTK.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell_ports.h"

namespace corvane::desktop {

class GtkApp : public AppControl {
 public:
  // Opens the display. Fails, before GTK is asked, with "no display: neither DISPLAY nor
  // WAYLAND_DISPLAY is set", and with "cannot open the display" when GTK cannot.
  static std::expected<GtkApp, std::string> open(int& argc, char**& argv);

  void watch_readable(int fd, std::function<void()> ready) override;
  void post(std::function<void()> task) override;
  bool on_loop_thread() const override;
  void run() override;
  void quit() override;

  GtkApp(GtkApp&&) noexcept = default;
  GtkApp& operator=(GtkApp&&) noexcept = default;
  ~GtkApp() override;

 private:
  GtkApp() = default;
  std::vector<unsigned> sources_;
  // Owned here so the callbacks outlive every GLib source that points at them.
  std::vector<std::unique_ptr<std::function<void()>>> watchers_;
};

}  // namespace corvane::desktop
