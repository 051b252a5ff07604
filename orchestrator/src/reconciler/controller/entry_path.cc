#include "reconciler/controller/entry_path.h"

#include "util/text.h"

namespace corvane {

std::optional<PathComponents> tar_entry_components(std::string_view name) {
  PathComponents out;
  for (std::string_view part : split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out.emplace_back(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::expected<PathComponents, std::string> zip_entry_components(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::unexpected("entry name holds a NUL byte");
  if (name.starts_with("/")) return std::unexpected("entry name '" + std::string(name) + "' is absolute");
  PathComponents out;
  for (std::string_view part : split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.empty()) return std::unexpected("entry name '" + std::string(name) + "' leaves the destination");
      out.pop_back();
      continue;
    }
    out.emplace_back(part);
  }
  if (out.empty()) return std::unexpected("entry name '" + std::string(name) + "' names no file");
  return out;
}

bool link_target_stays_inside(const PathComponents& link, std::string_view target) {
  if (target.empty() || target.starts_with("/") || target.find('\0') != std::string_view::npos) return false;
  size_t depth = link.empty() ? 0 : link.size() - 1;  // the link's own directory
  for (std::string_view part : split(target, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

std::string join_components(const PathComponents& components) {
  std::string out;
  for (const std::string& c : components) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

}  // namespace corvane
