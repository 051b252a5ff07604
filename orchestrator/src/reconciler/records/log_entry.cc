#include "reconciler/records/log_entry.h"

#include "reconciler/records/record_json.h"

namespace corvane {

std::string_view to_string(LogSource source) {
  switch (source) {
    case LogSource::Stdout: return "stdout";
    case LogSource::Stderr: return "stderr";
    case LogSource::System: return "system";
  }
  return "system";
}

std::expected<std::string, std::string> write_log_entry_json(const LogEntry& entry) {
  Json out = Json::object();
  out["timestamp"] = time_json(entry.timestamp);
  out["level"] = entry.level;
  out["message"] = entry.message;
  out["source"] = std::string(to_string(entry.source));
  return dump_json(out, -1);
}

}  // namespace corvane
