// Names that are joined into file-system paths (service names, the keys of the manifest).
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

// The longest name a directory entry can have, in bytes (NAME_MAX of Linux and macOS file systems).
inline constexpr std::size_t kMaxPathComponentBytes = 255;

// True when `name` is one plain path component: not empty, not "." or "..", at most
// kMaxPathComponentBytes bytes, and without "/", "\", NUL or any other control byte (below 0x20,
// or 0x7F). Only such names may be joined into a path.
bool is_plain_path_component(std::string_view name);

}  // namespace corvane
