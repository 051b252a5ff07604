// Names that are joined into file-system paths (service names, the keys of the manifest).
#pragma once

#include <string_view>

namespace corvane {

// True when `name` is one plain path component: not empty, not "." or "..", and without "/", "\",
// NUL or any other control byte (below 0x20, or 0x7F). Only such names may be joined into a path.
bool is_plain_path_component(std::string_view name);

}  // namespace corvane
