// The desktop shell serving the window layer's check page (testdata/shell_page) instead of the front
// end, and sending the event "check:event" to the page every 200 ms: the smoke test drives it.
//
// With CORVANE_CHECK_COMMANDS naming a file, each line a test appends to it (a command's bare name)
// is sent to the page as "check:invoke" {"command": name}, once, within 200 ms; the page calls that
// command through the bridge and reports the outcome, so a test can drive the application's
// commands as the page would call them.
//
// With CORVANE_CHECK_POLL set, the page is also sent "check:poll" every 200 ms: it then reads the
// control API's status every 200 ms at the address the shell gives it, as the front end does.
#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/run_shell.h"
#include "assets/asset_table_data.h"

namespace corvane::desktop {
const AssetTableData& shell_page_assets();
}

namespace {

// The lines of the command file not yet sent; a line still being written (no line feed yet) waits.
struct CommandFile {
  std::string path;
  std::streamoff sent = 0;

  template <class Send>
  void send_new(Send&& send) {
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(sent)) return;
    std::string line;
    while (std::getline(in, line) && !in.eof()) {
      sent = in.tellg();
      if (!line.empty()) send(line);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::desktop;
  static int sent = 0;
  static CommandFile commands;
  static bool poll = std::getenv("CORVANE_CHECK_POLL") != nullptr;
  if (const char* path = std::getenv("CORVANE_CHECK_COMMANDS")) commands.path = path;
  return run_shell(argc, argv, {.assets = &shell_page_assets(), .on_window = [](MainWindow& window, AppControl&) {
                                  g_timeout_add(
                                      200,
                                      [](gpointer data) -> gboolean {
                                        auto* main = static_cast<MainWindow*>(data);
                                        main->emit("check:event", {{"n", ++sent}});
                                        if (poll) main->emit("check:poll", nlohmann::json::object());
                                        if (!commands.path.empty()) {
                                          commands.send_new([&](const std::string& name) {
                                            main->emit("check:invoke", {{"command", name}});
                                          });
                                        }
                                        return G_SOURCE_CONTINUE;
                                      },
                                      &window);
                                }});
}
