// corvane-daemon: the orchestrator and its control API as a program of its own (see daemon.h and
// options.h).
#include <malloc.h>

#include <cstdio>

#include "daemon/daemon.h"
#include "daemon/options.h"

int main(int argc, char** argv) {
  // A dozen threads each allocate a little now and then; two malloc arenas keep their freed memory
  // together, where one arena per thread would keep a reserve in each.
  mallopt(M_ARENA_MAX, 2);
  auto options = corvane::daemon::parse_command_line(argc, argv);
  if (!options) {
    const bool help = options.error().status == corvane::daemon::kHelpExit;
    std::fputs(options.error().text.c_str(), help ? stdout : stderr);
    return options.error().status;
  }
  return corvane::daemon::run_daemon(*options);
}
