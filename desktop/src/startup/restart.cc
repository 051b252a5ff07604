/*
 * Replaces the running process with a new program, doing the exit cleanup and flushing first
 * because a successful replacement never comes back to this code.
 */
#include "startup/restart.h"

#include <cerrno>
#include <iostream>
#include <string>

#include "platform/replace_process.h"
#include "startup/console.h"
#include "startup/exit_cleanup.h"
#include "startup/graceful_shutdown.h"
#include "util/errno_text.h"

namespace corvane::desktop {

void restart_now(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  run_exit_cleanup();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  static_cast<void>(platform::replace_process(program, argv));  // returns only when it failed
  // Saved before the message is built, since the string allocations may change errno.
  const int error = errno;
  std::string line = "❌ Failed to restart ";
  line += program.native();
  line += ": ";
  line += errno_description(error);
  write_whole_line(stderr, line);
  exit_now(1);
}

}  // namespace corvane::desktop
