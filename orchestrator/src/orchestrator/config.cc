/*
 * Fills an OrchestratorConfig for an application name and turns its duration texts into usable
 * periods. The factories change only the two directories, so the other settings keep their
 * in-class defaults. The period functions build on the parsing getters and add a fallback, while
 * the reconciler gets its durations as unparsed text.
 */
#include "orchestrator/config.h"

#include "platform/user_dirs.h"

namespace corvane {
namespace {

std::filesystem::path data_dir_of(std::string_view name) {
  // The fallback is relative, so where it lands depends on the process's working directory.
  return platform::user_data_dir(name).value_or(std::filesystem::path(".") / "data");
}

std::filesystem::path cache_dir_of(std::string_view name) {
  return platform::user_cache_dir(name).value_or(std::filesystem::path(".") / "cache");
}

}  // namespace

OrchestratorConfig OrchestratorConfig::defaults() { return for_identifier(kDefaultAppName); }

OrchestratorConfig OrchestratorConfig::for_identifier(std::string_view identifier) {
  OrchestratorConfig config;
  config.data_dir = data_dir_of(identifier);
  config.cache_dir = cache_dir_of(identifier);
  return config;
}

std::expected<Duration, std::string> OrchestratorConfig::manifest_refresh_interval_duration() const {
  return parse_duration_or_error(manifest_refresh_interval);
}

std::expected<Duration, std::string> OrchestratorConfig::ip_check_interval_duration() const {
  return parse_duration_or_error(ip_check_interval);
}

Duration OrchestratorConfig::manifest_refresh_period() const {
  // The fallback replaces only text that fails to parse: "0s" parses, so it stays zero and can
  // still switch the loop off.
  return manifest_refresh_interval_duration().value_or(std::chrono::seconds(300));
}

Duration OrchestratorConfig::ip_check_period() const {
  return ip_check_interval_duration().value_or(std::chrono::seconds(5));
}

ReconcilerConfig OrchestratorConfig::reconciler_config() const {
  ReconcilerConfig c;
  c.reconcile_interval = reconcile_interval;
  c.data_dir = data_dir;
  c.cache_dir = cache_dir;
  c.max_parallel_downloads = max_parallel_downloads;
  c.forced_shutdown_timeout = forced_shutdown_timeout;
  return c;
}

std::filesystem::path default_data_dir() { return data_dir_of(kDefaultAppName); }
std::filesystem::path default_cache_dir() { return cache_dir_of(kDefaultAppName); }

}  // namespace corvane
