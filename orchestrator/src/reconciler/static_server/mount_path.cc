/*
 * Works by plain text comparison: one function builds a mount path from a root path, the other
 * cuts it off request paths.
 */
#include "reconciler/static_server/mount_path.h"

namespace corvane::static_server {

std::string mount_path_for(std::string_view root_path) {
  if (root_path.empty() || root_path == "." || root_path == "./") return "/";
  if (root_path.front() == '/') return std::string(root_path);
  std::string mount(1, '/');
  mount.append(root_path);
  return mount;
}

std::optional<std::string> strip_mount_path(std::string_view mount_path, std::string_view request_path) {
  std::string_view base = mount_path;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // Mount path "/" ends up empty here and so matches everything.
  if (base.empty()) return std::string(request_path);
  if (!request_path.starts_with(base)) return std::nullopt;
  std::string_view rest = request_path.substr(base.size());
  if (rest.empty()) return std::string("/");
  // The prefix must end at a segment border: under "/app", "/application" leaves "lication".
  if (rest.front() != '/') return std::nullopt;
  return std::string(rest);
}

}  // namespace corvane::static_server
