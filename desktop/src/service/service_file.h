// The file a service manager reads a registration from (a launchd property list, a systemd unit).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::desktop {

// Creates the missing directories up to `file`'s, then writes `contents` as the whole of `file`
// (never through a symbolic link) and leaves it with mode 0644, whatever the file creation mask.
// Failures: "Cannot create directory {dir}: {reason}", "Cannot write {file}: {reason}".
std::expected<void, std::string> write_service_file(const std::filesystem::path& file, std::string_view contents);

}  // namespace corvane::desktop
