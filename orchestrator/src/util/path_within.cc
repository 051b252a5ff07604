/*
 * Compares paths by component and resolves links, two steps that together tell where a path leads.
 */
#include "util/path_within.h"

#include <algorithm>
#include <system_error>

namespace corvane {

bool lies_below(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  // Equal paths use up both ranges and give false; below means `path` has a component left over.
  return d == dir.end() && p != path.end();
}

std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

}  // namespace corvane
