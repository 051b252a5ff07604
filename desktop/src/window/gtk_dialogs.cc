#include "window/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/trace.h"

namespace corvane::desktop {

namespace {

GtkMessageType message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::Warning: return GTK_MESSAGE_WARNING;
    case DialogKind::Error: return GTK_MESSAGE_ERROR;
    case DialogKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

bool run_dialog(const MessageDialog& dialog) {
  const bool yes_no = dialog.buttons == DialogButtons::YesNo;
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(dialog.kind),
                                             yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  trace("dialog shown " + dialog.title);
  const int response = gtk_dialog_run(GTK_DIALOG(widget));
  gtk_widget_destroy(widget);
  return response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
}

}  // namespace

bool GtkDialogs::ask(const MessageDialog& dialog) {
  auto answered = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = answered->get_future();
  loop_.post([dialog, answered] { answered->set_value(run_dialog(dialog)); });
  return answer.get();
}

}  // namespace corvane::desktop
