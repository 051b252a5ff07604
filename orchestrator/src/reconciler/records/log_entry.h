// One line of a service's log as the control API's log view returns it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/time.h"

namespace corvane {

enum class LogSource { Stdout, Stderr, System };

std::string_view to_string(LogSource source);  // "stdout", "stderr", "system"

struct LogEntry {
  Timestamp timestamp{};  // when the line was read
  std::string level;      // "info" for the standard-output log, "error" for the standard-error log
  std::string message;    // the line without its line end
  LogSource source = LogSource::Stdout;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// Compact JSON: "timestamp", "level", "message", "source". Fails only for a text that is not UTF-8.
std::expected<std::string, std::string> write_log_entry_json(const LogEntry& entry);

}  // namespace corvane
