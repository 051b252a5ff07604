/*
 * Shows a message dialog on the loop's thread and hands the yes or no back to the thread that
 * asked. ask() posts run_dialog() to the loop and waits on a future; run_dialog() spins a nested
 * GTK loop until there is a response, and in that loop poll_test_answer() can supply the response
 * from a file.
 */
#include "window/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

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

const char* kind_text(DialogKind kind) {
  switch (kind) {
    case DialogKind::Warning: return "warning";
    case DialogKind::Error: return "error";
    case DialogKind::Info: break;
  }
  return "info";
}

constexpr unsigned kAnswerPollMs = 100;

// The tests' answer: once the file named by CORVANE_DIALOG_ANSWER_FILE exists, its first word
// answers the dialog (see the header).
struct TestAnswer {
  GtkDialog* dialog;
  std::string file;
  bool yes_no;
  bool answered = false;  // its poll has removed itself
};

// Runs every 100 ms until the file can be opened, then once more at most. An empty file leaves the
// word empty, which declines.
gboolean poll_test_answer(gpointer data) {
  auto* answer = static_cast<TestAnswer*>(data);
  std::ifstream in(answer->file);
  if (!in) return G_SOURCE_CONTINUE;
  std::string word;
  in >> word;
  in.close();
  // Removed before the response is sent, so that the next dialog does not take the same answer.
  std::remove(answer->file.c_str());
  answer->answered = true;
  trace("dialog answered " + word);
  const bool confirm = word == "yes" || word == "ok";
  // "no" becomes NO on a yes/no dialog and DELETE_EVENT on an OK-only one; run_dialog() returns
  // false for both.
  gtk_dialog_response(answer->dialog, confirm ? (answer->yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK)
                                              : (answer->yes_no ? GTK_RESPONSE_NO : GTK_RESPONSE_DELETE_EVENT));
  return G_SOURCE_REMOVE;
}

bool run_dialog(const MessageDialog& dialog, GtkWindow* parent) {
  const bool yes_no = dialog.buttons == DialogButtons::YesNo;
  // The text goes in as an argument of "%s", so percent signs in it are shown as they are.
  GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(dialog.kind),
                                             yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  if (trace_enabled()) {
    if (GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(widget))) {
      const char* title = gtk_window_get_title(owner);
      trace(std::string("dialog transient for ") + (title ? title : ""));
    }
    trace("dialog shown " + nlohmann::json{{"title", dialog.title},
                                           {"text", dialog.text},
                                           {"kind", kind_text(dialog.kind)},
                                           {"buttons", yes_no ? "yes_no" : "ok"}}
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // Must outlive the poll, which holds a bare pointer to it.
  std::unique_ptr<TestAnswer> test_answer;
  unsigned poll = 0;
  if (const char* file = std::getenv("CORVANE_DIALOG_ANSWER_FILE"); file && *file) {
    test_answer = std::make_unique<TestAnswer>(TestAnswer{GTK_DIALOG(widget), file, yes_no});
    poll = g_timeout_add(kAnswerPollMs, poll_test_answer, test_answer.get());
  }
  const int response = gtk_dialog_run(GTK_DIALOG(widget));
  // A poll that has answered is already gone, and GLib complains when asked to remove a source it
  // no longer has.
  if (poll != 0 && !test_answer->answered) g_source_remove(poll);
  gtk_widget_destroy(widget);
  // Closing the dialog without a button gives another response and so counts as a refusal.
  return response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
}

}  // namespace

bool GtkDialogs::ask(const MessageDialog& dialog) {
  // Shared because the posted std::function must be copyable and a promise is not.
  auto answered = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = answered->get_future();
  GtkWindow* parent = parent_.load();
  // On the loop's own thread post() runs the dialog before returning, so the wait below finds the
  // answer ready instead of blocking the loop.
  loop_.post([dialog, answered, parent] { answered->set_value(run_dialog(dialog, parent)); });
  return answer.get();
}

}  // namespace corvane::desktop
