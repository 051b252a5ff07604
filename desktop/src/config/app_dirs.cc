#include "config/app_dirs.h"

#include "platform/user_dirs.h"

namespace corvane::desktop {

std::optional<AppDirs> app_dirs(std::string_view identifier) {
  auto config = platform::user_config_dir(identifier);
  auto data = platform::user_data_dir(identifier);
  auto cache = platform::user_cache_dir(identifier);
  if (!config || !data || !cache) return std::nullopt;
  return AppDirs{.config = *config, .data = *data, .local_data = *data, .cache = *cache, .log = *data / "logs"};
}

}  // namespace corvane::desktop
