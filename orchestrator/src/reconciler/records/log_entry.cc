/*
 * Writes a log line as one compact JSON object, appending the fields to a single string in a fixed
 * order. Invalid text is refused before anything is written.
 */
#include "reconciler/records/log_entry.h"

#include "util/json_string.h"
#include "util/utf8.h"

namespace corvane {

std::string_view to_string(LogSource source) {
  switch (source) {
    case LogSource::Stdout: return "stdout";
    case LogSource::Stderr: return "stderr";
    case LogSource::System: return "system";
  }
  return "system";
}

// Written directly rather than through a JSON tree: a log view is up to 100,000 of these.
std::expected<std::string, std::string> write_log_entry_json(const LogEntry& entry) {
  // Only these two texts come from outside; the time and the source word are made here.
  if (!is_valid_utf8(entry.level) || !is_valid_utf8(entry.message)) {
    return std::unexpected(std::string("text contains invalid UTF-8 characters"));
  }
  std::string out;
  // An estimate for keys and short values; escapes can make the text longer, and the string then
  // grows.
  out.reserve(entry.message.size() + 96);
  out += R"({"timestamp":)";
  append_json_string(out, format_rfc3339(entry.timestamp));
  out += R"(,"level":)";
  append_json_string(out, entry.level);
  out += R"(,"message":)";
  append_json_string(out, entry.message);
  out += R"(,"source":)";
  append_json_string(out, to_string(entry.source));
  out += '}';
  return out;
}

}  // namespace corvane
