// GtkDialogs: the shell's message dialogs as GTK message dialogs on the window's thread.
//
// ask() posts the dialog to the window's thread, runs it there (modal, with the platform's own
// button texts, transient for the main window once set_parent() has named it, so that a window
// manager keeps it over that window) and blocks the calling worker until it is answered. Called on
// the window's thread itself it runs the dialog at once.
//
// For the shell's tests, both off by default: with CORVANE_BRIDGE_TRACE=1 a shown dialog is traced
// as "dialog shown {"title":…,"text":…,"kind":…,"buttons":…}" (one line of JSON; kind "info",
// "warning" or "error", buttons "ok" or "yes_no"); and with CORVANE_DIALOG_ANSWER_FILE naming a
// file, a shown dialog is answered once that file exists: the file is removed and its first word
// is the answer ("yes" or "ok" confirm, anything else declines), traced as "dialog answered {word}".
// Just before "dialog shown", a dialog with a parent is traced as "dialog transient for {the
// parent's title}", as GTK reads its parent back.
#pragma once

#include <atomic>

#include "shell/shell_ports.h"
#include "startup/dialogs.h"

struct _GtkWindow;

namespace corvane::desktop {

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(AppControl& loop) : loop_(loop) {}  // `loop` outlives the dialogs

  bool ask(const MessageDialog& dialog) override;

  // The window every dialog shown from now on is transient for; it must outlive the dialogs. Any
  // thread.
  void set_parent(_GtkWindow* parent) { parent_.store(parent); }

 private:
  AppControl& loop_;
  std::atomic<_GtkWindow*> parent_{nullptr};
};

}  // namespace corvane::desktop
