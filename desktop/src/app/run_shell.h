// The desktop application's start: the application context, the display, one copy per user, then
// the window "main" and the event loop on the calling (main) thread.
//
// Exit statuses: 0 when the event loop ends or when another copy already runs (that copy shows its
// window); 101 when the context cannot be built ("❌ building the generated context failed", before
// any window), when there is no display, or when the single-instance guard or the application's
// directories cannot be set up (one line on standard error each).
#pragma once

#include <functional>

#include "assets/asset_table_data.h"
#include "shell/shell_ports.h"

namespace corvane::desktop {

struct RunOptions {
  // Serves these pages instead of the front end's; for the window layer's own tests.
  const AssetTableData* assets = nullptr;
  // Called once the window exists, before the event loop runs.
  std::function<void(MainWindow&, AppControl&)> on_window;
};

int run_shell(int argc, char** argv, const RunOptions& options = {});

}  // namespace corvane::desktop
