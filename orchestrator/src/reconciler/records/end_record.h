// The end record: what is known of a binary instance whose process ended without a stop request,
// kept until the service is started again (the next marker carries its restart record on), stopped
// on request, changed or left out of the manifest. It is what keeps a service that its restart
// policy holds down down, also across a restart of the orchestrator: it is stored as "ended.json"
// in the service's directory (store/end_record_file.h), where it outlives the instance's marker.
//
//   {"service_name": "api", "runtime_hash": "...", "started_at": "2026-...Z",
//    "ended_at": "2026-...Z", "how": "Process exited with code 1",
//    "restart": {"count": 2, "last_restart": ..., "next_eligible": ..., "consecutive_failures": 0}}
//
// Unknown keys are skipped when reading, as in a marker.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "reconciler/records/health_info.h"
#include "util/time.h"

namespace corvane {

struct EndedInstance {
  RestartInfo restart;       // the record of the instance that ended
  Timestamp started_at{};    // when that instance was started
  Timestamp ended_at{};      // the last moment it was known to run (its end came after)
  std::string runtime_hash;  // of the definition it ran
  std::string how;           // how its process ended (process_end_text): the service's error text

  friend bool operator==(const EndedInstance&, const EndedInstance&) = default;
};

// The file's text (indented as a marker is). Fails with "text contains invalid UTF-8 characters".
std::expected<std::string, std::string> write_end_record_json(std::string_view service_name,
                                                              const EndedInstance& ended);
// Reads a record written for `service_name`; a "how" longer than kQuotedPrefixBytes is clipped
// (util/utf8.h). Fails with "not an end record" (not a JSON object,
// a field missing or of the wrong type, a time that does not parse) or "end record of another
// service".
std::expected<EndedInstance, std::string> read_end_record_json(std::string_view text, std::string_view service_name);

}  // namespace corvane
