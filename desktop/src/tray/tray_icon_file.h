// The tray's image as a file: the indicator takes its icon by file path only, so the default
// window icon is written out as a PNG.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "config/icon.h"

namespace corvane::desktop {

inline constexpr const char* kTrayIconFileName = "tray-icon.png";

// Writes `image` as an 8-bit RGBA PNG to {dir}/tray-icon.png (mode 0600, replacing what is there,
// never through a symbolic link), creating `dir` 0700 (or narrowing it to 0700) first, and gives
// the file's path. Fails with "cannot write the tray icon {path}: {reason}".
std::expected<std::filesystem::path, std::string> write_tray_icon(const RgbaImage& image,
                                                                  const std::filesystem::path& dir);

}  // namespace corvane::desktop
