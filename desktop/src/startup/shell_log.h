// The shell's log file: every console line of the shell is kept in it as well as written to the
// console, so that a dialog that sends the user to "the logs" can say where they are.
//
// The file is {the application's log directory}/corvane.log (config/app_dirs.h: under the per-user
// data directory), made 0600 in a 0700 directory when missing; an existing one is narrowed to 0600.
// It is rotated at 1 MiB: corvane.log.1 is the most recent older file, and three are kept. Each line
// reads "{UTC time, RFC 3339} {out|err} {the console's line}", with its control bytes escaped, so
// that a line from outside cannot begin a line of its own. A line that cannot be written to the file
// (a full disk, a missing directory) is still written to the console; writing to the file resumes
// when it can.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "reconciler/log_relay/rotating_writer.h"
#include "startup/console.h"

namespace corvane::desktop {

inline constexpr std::string_view kShellLogName = "corvane.log";

struct ShellLogLimits {
  std::uint64_t file_bytes = 1024 * 1024;
  std::uint32_t older_files = 3;
};

// Writes each line to `console`, then to the log file `file`. The one made last names the file that
// with_log_location() gives. Thread-safe: lines keep one order in both.
class LoggedConsole : public Console {
 public:
  LoggedConsole(Console& console, const std::filesystem::path& file, ShellLogLimits limits = {});

  void out(std::string_view line) override;
  void err(std::string_view line) override;

 private:
  void keep(std::string_view stream, std::string_view line);

  Console& console_;
  std::mutex mutex_;
  log_relay::RotatingWriter file_;
};

// `text` followed by "\n\nLog file: {path}" once a LoggedConsole has named the shell's log file;
// `text` alone before. For the dialogs that send the user to the logs. Safe from any thread.
std::string with_log_location(std::string text);

}  // namespace corvane::desktop
