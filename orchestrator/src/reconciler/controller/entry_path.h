// The paths of archive entries, turned into components below the unpacking directory.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

using PathComponents = std::vector<std::string>;

// A tar entry's path: leading "/" and every "." or empty component dropped. nullopt (skip the entry)
// when a component is ".." or nothing is left.
std::optional<PathComponents> tar_entry_components(std::string_view name);

// A zip entry's name: "." and empty components dropped, a component followed by ".." folded away
// with it. Fails (with the reason) for an absolute name, a name that climbs above the top, one that
// holds a NUL byte, or one that leaves nothing.
std::expected<PathComponents, std::string> zip_entry_components(std::string_view name);

// True when a symbolic link at `link` (components below the top) with this target stays inside the
// tree when read as text: the target is relative, not empty, and its ".." components never climb
// above the top from the link's directory. Links met on the way are not looked at here.
bool link_target_stays_inside(const PathComponents& link, std::string_view target);

// The components joined with "/".
std::string join_components(const PathComponents& components);

}  // namespace corvane
