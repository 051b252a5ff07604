// GtkDialogs: the shell's message dialogs as GTK message dialogs on the window's thread.
//
// ask() posts the dialog to the window's thread, runs it there (modal, with the platform's own
// button texts) and blocks the calling worker until it is answered. Called on the window's thread
// itself it runs the dialog at once.
#pragma once

#include "shell/shell_ports.h"
#include "startup/dialogs.h"

namespace corvane::desktop {

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(AppControl& loop) : loop_(loop) {}  // `loop` outlives the dialogs

  bool ask(const MessageDialog& dialog) override;

 private:
  AppControl& loop_;
};

}  // namespace corvane::desktop
