// The file work of the instance store: reading one marker file, with the cause of a failure told
// apart, and replacing "instance.json" atomically through a synced temporary file. Blocking.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include "reconciler/records/instance_marker.h"
#include "util/error.h"

namespace corvane {

// Markers are small; a larger file is not one (the store refuses to write one, too).
inline constexpr std::size_t kMaxMarkerFileSize = 16 * 1024 * 1024;

struct MarkerReadError {
  // Content: the file was read but is no marker (not UTF-8, too large, does not parse, fails
  // validation). Io: the file could not be read (EACCES, EMFILE, EIO, not a regular file...); the
  // marker may well be good, so the file must be kept.
  enum class Cause { Content, Io };
  CorvaneError error;
  Cause cause;
};

// Reads, parses and validates one marker file. Errors: FileSystem "Failed to read marker file: {}",
// Serialization "Failed to parse marker file {}: {}", Manifest "Invalid marker in {}: {}".
std::expected<InstanceMarker, MarkerReadError> read_marker_file(const std::filesystem::path& path);

// Creates the service directory (mode 0700) with any missing parents.
// FileSystem "Failed to create service directory: {}".
Status create_service_directory(const std::filesystem::path& dir);

// Writes `text` to dir/".instance.json.<uuid>.tmp" (mode 0600), syncs it, renames it onto
// dir/"instance.json" and syncs the directory. A failure leaves the temporary file behind and the
// previous "instance.json" whole. FileSystem errors: "Failed to create temp file: {}", "Failed to
// write to temp file: {}", "Failed to sync temp file: {}", "Failed to rename to {}: {}" (at the
// temporary path), "Failed to sync service directory: {}" (at the directory).
Status replace_marker_file(const std::filesystem::path& dir, std::string_view text);

}  // namespace corvane
