// OrchestratorConfig: the orchestrator's settings, with their defaults, and the per-user
// directories it falls back on.
//
// Duration texts are kept as given and parsed where they are used; the getters report the
// parser's error and apply no fallback (start applies those). A plain value: copy it freely.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "reconciler/records/reconciler_config.h"
#include "util/duration.h"

namespace corvane {

// The application name of the default directories.
inline constexpr std::string_view kDefaultAppName = "corvane";
// The identifier whose per-user directories the desktop application and the daemon share.
inline constexpr std::string_view kAppIdentifier = "com.corvaneapp.corvane";

struct OrchestratorConfig {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::string reconcile_interval = "5s";
  std::string manifest_refresh_interval = "5m";  // whole seconds 0 switch the refresh loop off
  std::string ip_check_interval = "5s";          // whole seconds 0 switch the LAN IP monitor off
  std::string forced_shutdown_timeout = "30s";
  std::uint64_t max_parallel_downloads = 3;

  // The defaults above with default_data_dir() and default_cache_dir().
  static OrchestratorConfig defaults();
  // The defaults with both directories replaced by the per-user directories of `identifier`
  // (user_data_dir / user_cache_dir), or "./data" and "./cache" when there are none.
  static OrchestratorConfig for_identifier(std::string_view identifier);

  std::expected<Duration, std::string> manifest_refresh_interval_duration() const;
  std::expected<Duration, std::string> ip_check_interval_duration() const;
  // The same with the fallbacks of start and the status: 300 s and 5 s for a text that does not
  // parse.
  Duration manifest_refresh_period() const;
  Duration ip_check_period() const;

  // The reconciler's settings, each copied from the field of the same name.
  ReconcilerConfig reconciler_config() const;
};

// Whether a loop with this period runs: its whole seconds are not 0 ("0s" and "500ms" switch it off).
inline bool loop_switched_on(Duration period) { return std::chrono::floor<std::chrono::seconds>(period).count() != 0; }

// The per-user data directory of kDefaultAppName ($XDG_DATA_HOME or ~/.local/share, joined with
// "corvane"); "./data" when neither exists. Never fails.
std::filesystem::path default_data_dir();
// The per-user cache directory ($XDG_CACHE_HOME or ~/.cache, joined with "corvane"); "./cache".
std::filesystem::path default_cache_dir();

}  // namespace corvane
