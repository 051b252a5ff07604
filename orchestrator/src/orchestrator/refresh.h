// The manifest refresh: Orchestrator::refresh_manifest (one reload of the newest manifest from its
// recorded source) and the loop that runs it periodically with a backoff after failures.
//
// refresh_manifest (target "corvane::orchestrator::manifest"):
//   1. stores now in last_manifest_refresh (every call, before anything can fail);
//   2. reads the newest history entry: the Store's error unchanged; none: DEBUG and Config
//      "No manifest currently loaded";
//   3. no source: DEBUG "No manifest source tracked, cannot refresh" and Config "Cannot refresh
//      manifest: no source URL available";
//   4. a source beginning with exactly "http://" or "https://": DEBUG "Refreshing manifest from
//      URL: {}" (credentials and query left out) and set_manifest_from_url;
//   5. else a file path, which must pass the file road's tests first (check_recorded_source):
//      DEBUG "Refreshing manifest from file: {}" and set_manifest_from_file.
// It neither reads nor changes the failure count. Callers: the loop and the control API.
//
// The loop (RefreshLoop::run, target "corvane::orchestrator::lifecycle"): ticks at start + k x
// interval (the tick at start triggers nothing; overdue ticks are delivered at once, one after
// another). On each tick with n consecutive failures so far, n > 0 first waits refresh_backoff
// (INFO "Manifest refresh backoff active: waiting {s} seconds (failure count: {n})"); then it
// refreshes: success logs INFO "Manifest refresh recovered after {n} failures" (when n > 0), clears
// the count and logs DEBUG "Manifest refreshed successfully: version {}"; failure raises the count
// (saturating) and logs WARN "Manifest refresh failed (attempt {count}): {error}". Cancellation
// ends it at its next wait: INFO "Manifest refresh loop shutdown during backoff" or "Manifest
// refresh loop shutdown signal received, exiting gracefully", then "Manifest refresh loop exited
// cleanly". No failure ends the loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>

#include "orchestrator/orchestrator.h"
#include "util/async/cancellation.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane {

// The longest backoff wait.
inline constexpr Duration kMaxRefreshBackoff = std::chrono::seconds(3600);

// min(interval x 2^n, 3600 s), with 2^n taken as 4294967295 for n >= 32 and the product
// saturating; zero for n = 0.
Duration refresh_backoff(Duration interval, std::uint32_t failures);

// True when the source is fetched as a URL (begins with exactly "http://" or "https://").
bool is_url_source(std::string_view source);

// The file road's tests for a recorded file source, so that a manifest whose source was set to
// any path cannot make the refresh read it: Config "Path traversal is not allowed" when it holds
// "..", Config "Only absolute paths are allowed" when it does not begin with "/".
Status check_recorded_source(std::string_view path);

struct RefreshLoop {
  Duration interval;          // at least one whole second; start spawns no loop otherwise
  Orchestrator orchestrator;  // a task copy

  boost::asio::awaitable<void> run(async::CancellationToken token) const;
  // One tick: the backoff wait (false when cancelled during it), then the refresh.
  boost::asio::awaitable<bool> tick(const async::CancellationToken& token) const;
};

}  // namespace corvane
