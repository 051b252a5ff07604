/*
 * Resolves per-user directories from environment variables first, then from the home directory,
 * itself taken from HOME or the password database. Nothing is created or checked on disk.
 */
#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails here too, since its first character is the terminator.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  // pw_dir points into buffer, so the path has to copy it before buffer is freed.
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* below_home, std::string_view name) {
  // With XDG_CACHE_HOME=/c, name x gives /c/x; with it unset and HOME=/h, /h/.cache/x. An absolute
  // name would replace the base.
  if (auto base = absolute_env(variable)) return *base / name;
  if (auto home = home_dir()) return *home / below_home / name;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  return password_home();
}

std::optional<std::filesystem::path> user_data_dir(std::string_view name) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", name);
}

std::optional<std::filesystem::path> user_cache_dir(std::string_view name) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", name);
}

std::optional<std::filesystem::path> user_config_dir(std::string_view name) {
  return xdg_dir("XDG_CONFIG_HOME", ".config", name);
}

}  // namespace corvane::platform
