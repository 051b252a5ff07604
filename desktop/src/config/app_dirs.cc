#include "config/app_dirs.h"

#include <cstdlib>

#include "platform/user_dirs.h"

namespace corvane::desktop {

namespace {

// $XDG_CONFIG_HOME when absolute, else {home}/.config; joined with `name`. (The platform layer
// has the data and cache directories; only the shell needs this one.)
std::optional<std::filesystem::path> user_config_dir(std::string_view name) {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / name;
  }
  const auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".config" / name;
}

}  // namespace

std::optional<AppDirs> app_dirs(std::string_view identifier) {
  auto config = user_config_dir(identifier);
  auto data = platform::user_data_dir(identifier);
  auto cache = platform::user_cache_dir(identifier);
  if (!config || !data || !cache) return std::nullopt;
  return AppDirs{.config = *config, .data = *data, .local_data = *data, .cache = *cache, .log = *data / "logs"};
}

}  // namespace corvane::desktop
