// Directories and files that only their owner may read: the data directory and what in it holds
// manifest sources and override values.
#pragma once

#include <filesystem>
#include <system_error>

namespace corvane {

// Creates `dir` 0700 with its missing parents (the parents with the usual 0777 less the file
// creation mask), or, when it exists, narrows it to 0700 when it grants its group or others
// anything. Gives the first failure; a `dir` that exists and is not a directory is ENOTDIR.
std::error_code make_private_directory(const std::filesystem::path& dir);

// Creates the regular file `file` 0600 when it is missing (never through a symbolic link), or
// narrows an existing one to 0600 when it grants its group or others anything. Gives the failure.
std::error_code make_private_file(const std::filesystem::path& file);

// Narrows `file` to 0600 when it exists and grants its group or others anything; a missing file is
// no failure.
std::error_code narrow_to_owner(const std::filesystem::path& file);

}  // namespace corvane
