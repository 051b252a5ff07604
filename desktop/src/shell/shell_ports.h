// What the shell's logic needs of the window layer, so that the logic runs without a display.
// The window layer (desktop/src/window) implements these over GTK and WebKit; every call is made on
// the window's thread, except AppControl::post and AppControl::on_loop_thread.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace corvane::desktop {

// The window "main" with its web view.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Shows the window, gives it the focus and un-minimises it, in this order.
  virtual void present() = 0;
  // Sends the event {event, payload} to every listener of the page (bridge_script.h).
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // As emit, then calls `delivered` on the window's thread once every listener of the page has
  // run; a window that cannot tell calls it at once.
  virtual void emit_then(std::string_view event, const nlohmann::json& payload, std::function<void()> delivered) {
    emit(event, payload);
    delivered();
  }
};

// The event loop of the window's thread.
class AppControl {
 public:
  virtual ~AppControl() = default;
  // Calls `ready` on the loop's thread each time `fd` is readable, for the life of the loop.
  virtual void watch_readable(int fd, std::function<void()> ready) = 0;
  // Runs `task` on the loop's thread: at once when called there, else soon. Callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Whether the caller runs on the loop's thread (where a wait for the loop would never end).
  virtual bool on_loop_thread() const { return false; }
  // Runs the loop until quit() (or until the main window is closed).
  virtual void run() = 0;
  virtual void quit() = 0;
};

}  // namespace corvane::desktop
