// The reconciler's configuration. It has no defaults of its own: the orchestrator fills it. The
// durations stay text and are parsed when used.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "util/duration.h"
#include "util/error.h"

namespace corvane {

struct ReconcilerConfig {
  std::string reconcile_interval;  // e.g. "5s"
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::uint64_t max_parallel_downloads = 0;
  std::string forced_shutdown_timeout;  // e.g. "30s"

  // The parsed text, or the duration parser's own error text. Nothing is substituted.
  std::expected<Duration, std::string> reconcile_interval_duration() const;
  std::expected<Duration, std::string> forced_shutdown_timeout_duration() const;

  // Checks both durations and the permit count (Config errors), creates the data and cache
  // directories when missing, and probes that each is writable by writing and removing the file
  // ".corvane_test" (FileSystem errors naming the directory). Stops at the first failure; created
  // directories stay. Blocking: run it off the core executor.
  Status validate() const;

  // ReconcilerConfig { reconcile_interval: "5s", data_dir: "/d", cache_dir: "/c",
  // max_parallel_downloads: 3, forced_shutdown_timeout: "30s" }
  std::string debug_string() const;
};

}  // namespace corvane
