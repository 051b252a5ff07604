// WebWindow: the window "main" with its web view, over GTK 3 and WebKitGTK. The only place besides
// gtk_app that calls GTK or WebKit.
//
// The web view shows the application's pages from the embedded asset table under
// corvane://localhost/ (page_request.h), a secure context, with WebKit's sandbox on, refuses every navigation outside
// that root (frames and new windows included), runs the bridge script at the start of the main
// page, saves every download (a file the page offers from an object address it made) into the
// user's download directory under a safe name that replaces nothing (download_name.h), and answers each command message
// through the CommandBridge, on the GTK thread whichever thread the answer comes from. A close request of the window
// goes to `on_close_request` and the window stays; without one the window closes and the event loop ends. Create it,
// and call it, on the GTK thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <memory>

#include "context/application_context.h"
#include "shell/command_bridge.h"
#include "shell/shell_ports.h"

struct _GtkWindow;

namespace corvane::desktop {

struct WebWindowSetup {
  const ApplicationContext* context = nullptr;  // outlives the window
  const CommandBridge* bridge = nullptr;        // outlives the window
  AppControl* app = nullptr;                    // quit when the window closes; answers are posted to it
  std::function<void()> on_close_request;       // on the GTK thread; must not block
  std::filesystem::path data_dir;               // the web view's stored data, kept between runs
  std::filesystem::path cache_dir;
  // The view may be driven by WebDriver (WebKitWebDriver starts the program with --automation and
  // the inspector's address in WEBKIT_INSPECTOR_SERVER): for automated tests only, since any local
  // program that reaches that address can then drive the page.
  bool automation = false;
  // Connection sources the page's policy adds to its configured ones (the sync service's status
  // address), asked on the GTK thread for each answer; none when empty.
  std::function<std::vector<std::string>()> connect_sources;
};

class WebWindow : public MainWindow {
 public:
  // Creates the window from the configuration's window "main", shows it and starts loading the
  // page shell.
  explicit WebWindow(const WebWindowSetup& setup);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  void present() override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_then(std::string_view event, const nlohmann::json& payload, std::function<void()> delivered) override;

  // The window itself, for the dialogs to stand over (gtk_dialogs.h). Lives as long as this.
  _GtkWindow* gtk_window() const;

  struct Widgets;

 private:
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace corvane::desktop
