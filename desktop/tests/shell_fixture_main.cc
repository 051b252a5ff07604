// The desktop shell serving the window layer's check page (testdata/shell_page) instead of the front
// end, and sending the event "check:event" to the page every 200 ms: the smoke test drives it.
#include <glib.h>

#include <nlohmann/json.hpp>

#include "app/run_shell.h"
#include "assets/asset_table_data.h"

namespace corvane::desktop {
const AssetTableData& shell_page_assets();
}

int main(int argc, char** argv) {
  using namespace corvane::desktop;
  static int sent = 0;
  return run_shell(argc, argv,
                   {.assets = &shell_page_assets(), .on_window = [](MainWindow& window, AppControl&) {
                      g_timeout_add(200, [](gpointer data) -> gboolean {
                        static_cast<MainWindow*>(data)->emit("check:event", {{"n", ++sent}});
                        return G_SOURCE_CONTINUE;
                      }, &window);
                    }});
}
