// extract_archive: unpacks a service archive into a directory, choosing the format by the archive's
// file name. libarchive only reads the archive; TreeWriter places every entry.
//
// The tree is written into a new staging directory beside `destination` and renamed onto it only
// when every entry is in place, so `destination` either holds the whole tree or does not exist. A
// failure removes the staging directory and gives one text, prefixed by the step that failed:
//   "Failed to create extraction directory: {e}"   the staging directory, or its rename
//   "Failed to open archive: {e}"
//   "Unsupported archive format: {file name}"      an ending other than .tar.gz, .tgz, .tar, .zip
//   "Failed to extract tar.gz: {e}" / "Failed to extract tar: {e}"
//   "Failed to open zip: {e}" / "Failed to extract zip: {e}"
//
// Tar: a leading "/" and "." components are dropped; an entry with a ".." component or an empty
// path is skipped. Directories are made after all other entries, deepest first, with their modes;
// files get their header's mode masked to 0777 and its modification time; devices and FIFOs become
// regular files; owners and extended attributes are not applied.
// Zip: an absolute name, a name that climbs above the top, an encrypted entry or an unsupported
// method (Deflate64 among them) fails. Modes, masked to 0777, are applied after the last entry.
// Both: nothing is written through a symbolic link; a symbolic link whose target leads outside the
// tree, or a hard link to anything but a regular file inside it, fails the unpacking. Directories
// keep owner read, write and search whatever their stored mode. The files' lengths together may
// not pass the limits (unpack_budget.h): "Failed to extract {kind}: archive unpacks to more than
// ..." then.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "reconciler/controller/unpack_budget.h"

namespace corvane {

enum class ArchiveFormat { TarGz, Tar, Zip };

// The format for a file name by its ending, compared case-sensitively in the order ".tar.gz",
// ".tgz", ".tar", ".zip"; nullopt for any other name.
std::optional<ArchiveFormat> archive_format_for(std::string_view file_name);

struct ExtractError {
  std::string message;         // one of the texts above
  bool corrupt = false;        // the archive's bytes are not valid for its format (truncated, damaged):
                               // fetching it again may help; any other failure would come again
  bool space_or_size = false;  // it unpacks past the limits, or a write found the disk full
};

std::expected<void, ExtractError> extract_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& destination,
                                                  const UnpackLimits& limits = {});

// Removes a file or a whole tree, links removed and not followed, giving every directory owner
// read, write and search first so that none is left behind for its mode. Errors are ignored.
void remove_tree(const std::filesystem::path& root);

// Name of a staging directory of extract_archive: ".staging-" + 16 hex digits + ".tmp".
bool is_staging_name(std::string_view file_name);

}  // namespace corvane
