#include "reconciler/controller/service_process.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <system_error>

#include "util/path_name.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The target of a /proc link, nullopt when it cannot be read.
std::optional<fs::path> read_link(const fs::path& link) {
  std::array<char, 4096> buffer;
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) == buffer.size()) return std::nullopt;
  return fs::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

// The resolved form of a directory of ours, nullopt when it does not exist.
std::optional<fs::path> resolved(const fs::path& dir) {
  std::error_code ec;
  fs::path path = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  return path;
}

// True when `path` lies below `dir`, compared component by component.
bool lies_below(const fs::path& path, const fs::path& dir) {
  auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return d == dir.end() && p != path.end();
}

}  // namespace

bool is_service_process(std::uint32_t pid, const fs::path& data_dir, const fs::path& cache_dir,
                        std::string_view name) {
  if (!is_plain_path_component(name)) return false;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  auto service_dir = resolved(data_dir / "services" / name);
  auto cwd = read_link(proc / "cwd");
  if (service_dir && cwd && *cwd == *service_dir) return true;
  auto service_cache = resolved(cache_dir / "services" / name);
  auto exe = read_link(proc / "exe");
  return service_cache && exe && lies_below(*exe, *service_cache);
}

}  // namespace corvane
