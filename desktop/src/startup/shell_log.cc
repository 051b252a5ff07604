/*
 * Copies console lines into a rotating log file and remembers that file's path for the dialogs.
 * Each LoggedConsole orders its own lines with its own mutex, while the path is shared by the
 * whole process under a separate one.
 */
#include "startup/shell_log.h"

#include "util/private_files.h"
#include "util/text.h"
#include "util/time.h"

namespace corvane::desktop {
namespace {

// The log file last named, for any thread; never destroyed, so threads still at work as the
// process ends may read it.
struct Location {
  std::mutex mutex;
  std::string path;
};
Location& location() {
  static Location* const named = new Location;
  return *named;
}

// Runs while file_ is being initialised, so the directory and the permissions are dealt with
// before the writer receives the path. Failures are ignored because the console must work without
// the file.
std::string prepared(const std::filesystem::path& file) {
  (void)make_private_directory(file.parent_path());
  (void)narrow_to_owner(file);
  return file.native();
}

}  // namespace

LoggedConsole::LoggedConsole(Console& console, const std::filesystem::path& file, ShellLogLimits limits)
    : console_(console),
      file_(prepared(file), limits.file_bytes, limits.older_files, log_relay::RotatingWriter::kLineSlack, 0600) {
  Location& named = location();
  std::lock_guard lock(named.mutex);
  named.path = file.native();
}

void LoggedConsole::out(std::string_view line) { keep("out", line); }
void LoggedConsole::err(std::string_view line) { keep("err", line); }

void LoggedConsole::keep(std::string_view stream, std::string_view line) {
  // Held across both writes, so concurrent lines cannot land in a different order in the file.
  std::lock_guard lock(mutex_);
  if (stream == "out") {
    console_.out(line);
  } else {
    console_.err(line);
  }
  // The line is escaped before the newline is added, so a line containing a newline still makes
  // one record.
  const std::string kept =
      format_rfc3339(now_utc()) + " " + std::string(stream) + " " + escape_control_bytes(line) + "\n";
  (void)file_.write(kept.data(), kept.size());
}

std::string with_log_location(std::string text) {
  Location& named = location();
  std::lock_guard lock(named.mutex);
  if (named.path.empty()) return text;
  return text + "\n\nLog file: " + named.path;
}

}  // namespace corvane::desktop
