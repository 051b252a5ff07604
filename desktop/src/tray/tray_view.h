// TrayView: the tray's indicator as its logic sees it, and the rule that keeps it on the current
// service mode.
//
// The tray is built while the mode slot still holds its initial mode (embedded), before the
// start-up has detected the real one, and the mode changes again when the embedded orchestrator is
// handed over to the daemon; so the menu and the title follow the slot rather than being read once.
#pragma once

#include "shell/shell_ports.h"
#include "startup/shell_slots.h"
#include "tray/tray_menu.h"

namespace corvane::desktop {

class TrayView {
 public:
  virtual ~TrayView() = default;
  // Replaces the indicator's title and whole menu with `model`. On the window's thread only.
  virtual void show(const TrayModel& model) = 0;
};

// Shows the model of the slot's mode at once, on the calling thread (the window's), then posts a
// rebuild to `loop` after every later set() of the mode, whichever thread sets it. `view` must
// outlive the loop; the slot keeps the watch for its life.
void keep_tray_current(ServiceModeSlot& mode, AppControl& loop, TrayView& view);

}  // namespace corvane::desktop
