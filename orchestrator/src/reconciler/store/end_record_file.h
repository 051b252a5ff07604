// The end record of each service (records/end_record.h) as a file: "ended.json" beside the
// marker in <data>/services/<name>/, written 0600 through a temporary file renamed into place and
// synced with its directory, like a marker. The file outlives the marker of the ended instance,
// which is why it is a file of its own. Paths below the services directory are reached as the
// instance store reaches them (marker_file.h): a service directory that is a link is never
// written through, read or deleted in.
//
// Blocking: call these on the blocking pool. Safe on any thread; nothing is cached.
// Log events carry the target "corvane::reconciler::store".
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "reconciler/records/end_record.h"
#include "util/error.h"

namespace corvane {

// A record file larger than this is none.
inline constexpr std::size_t kMaxEndRecordSize = 64 * 1024;

// Writes the record of `name` (made 0700 when its directory is missing), in place of a directory
// that stands at the record's name. Errors: FileSystem "Failed to create service directory: {}",
// "Failed to replace a directory: {}", the temporary file's ("Failed to create temp file: {}"
// and the others of install_file), "Failed to sync service directory: {}"; Serialization "Failed
// to serialize end record: {}"; Service "Invalid service name: not a single plain path component".
Status save_end_record(const std::filesystem::path& data_dir, std::string_view name, const EndedInstance& ended);

// Removes the record of `name` (a directory at its name with all it holds); succeeds when there is
// none (or no such directory). Error:
// FileSystem "Failed to delete end record: {}".
Status remove_end_record(const std::filesystem::path& data_dir, std::string_view name);

// Every record below <data>/services, by service name. A record that cannot be read is logged
// (WARN "Cannot read the end record of service '{}': {}") and kept; one whose content is not a
// record of its service, or a directory at its name, is logged the same way and removed. Nothing at all when the
// services directory cannot be listed.
std::map<std::string, EndedInstance> load_end_records(const std::filesystem::path& data_dir);

}  // namespace corvane
