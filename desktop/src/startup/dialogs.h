// Dialogs: the native message dialogs of the shell's tasks.
//
// ask() shows one dialog and blocks the calling thread until the user answers it. Call it from a
// worker thread, never from the window's thread (the window layer would wait on itself).
#pragma once

#include <string>

namespace corvane::desktop {

enum class DialogKind { Info, Warning, Error };
enum class DialogButtons { Ok, YesNo };

struct MessageDialog {
  std::string title;
  std::string text;
  DialogKind kind = DialogKind::Info;
  DialogButtons buttons = DialogButtons::Ok;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // True for Yes (and for OK); false for No or a dialog closed without an answer.
  virtual bool ask(const MessageDialog& dialog) = 0;
};

}  // namespace corvane::desktop
