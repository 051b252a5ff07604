/*
 * Collects the per-user directories from the platform layer and creates the ones the shell writes
 * to, stopping at the first failure.
 */
#include "config/app_dirs.h"

#include <system_error>

#include "platform/user_dirs.h"

namespace corvane::desktop {

std::optional<AppDirs> app_dirs(std::string_view identifier) {
  auto config = platform::user_config_dir(identifier);
  auto data = platform::user_data_dir(identifier);
  auto cache = platform::user_cache_dir(identifier);
  // One missing base voids the whole record, so callers never see a partly filled one.
  if (!config || !data || !cache) return std::nullopt;
  return AppDirs{.config = *config, .data = *data, .local_data = *data, .cache = *cache, .log = *data / "logs"};
}

std::expected<void, std::string> create_app_dirs(const AppDirs& dirs) {
  for (const std::filesystem::path* dir : {&dirs.data, &dirs.cache, &dirs.log}) {
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    // Catches a path that exists but is no directory when create_directories itself reports no
    // error.
    if (!error && !std::filesystem::is_directory(*dir, error)) error = std::make_error_code(std::errc::not_a_directory);
    if (error) return std::unexpected("Cannot create the directory " + dir->native() + ": " + error.message());
  }
  return {};
}

}  // namespace corvane::desktop
