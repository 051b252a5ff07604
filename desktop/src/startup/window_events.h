// WindowEvents: the EventSink of the shell's tasks. Each send is posted to the window's thread,
// where it reaches every listener of the page through MainWindow::emit. Callable from any thread.
#pragma once

#include "service/daemon_service.h"
#include "shell/shell_ports.h"

namespace corvane::desktop {

class WindowEvents : public EventSink {
 public:
  // Both outlive this sink and every send still queued on the loop.
  WindowEvents(AppControl& loop, MainWindow& window) : loop_(loop), window_(window) {}

  void send(std::string_view event, const nlohmann::json& payload) override;
  // Waits only off the window's thread (there it sends and answers false at once).
  bool send_and_wait(std::string_view event, const nlohmann::json& payload, std::chrono::milliseconds limit) override;

 private:
  AppControl& loop_;
  MainWindow& window_;
};

}  // namespace corvane::desktop
