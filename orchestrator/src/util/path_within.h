// Whether one path lies inside a directory: the test that keeps removals and ownership checks
// inside the directories of one service.
#pragma once

#include <filesystem>
#include <optional>

namespace corvane {

// True when `path` lies strictly below `dir`, compared component by component as written (no
// link is resolved, "." and ".." are plain components): resolve both first.
bool lies_below(const std::filesystem::path& path, const std::filesystem::path& dir);

// `path` made absolute with every symbolic link, "." and ".." resolved; nullopt when it does not
// exist or cannot be resolved. Blocking (reads the file system).
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

}  // namespace corvane
