/*
 * Reloads the newest manifest from its recorded source, once on request or periodically in a loop.
 * Each tick reads the shared failure count, waits out the backoff it calls for, runs the same
 * refresh a direct caller would, and then clears or raises the count, which sets the wait of the
 * next tick. The refresh itself only picks the road, URL or file, and leaves processing and
 * storing to the set_manifest functions.
 */
#include "orchestrator/refresh.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "orchestrator/catch_up_ticker.h"
#include "util/log.h"
#include "util/url_redaction.h"

namespace corvane {
namespace {

constexpr const char* kManifestTarget = "corvane::orchestrator::manifest";

}  // namespace

Duration refresh_backoff(Duration interval, std::uint32_t failures) {
  if (failures == 0) return Duration::zero();
  // The shift stops at 31, since shifting a 64-bit value by 64 or more is undefined and the count
  // can grow far beyond that.
  const std::uint64_t multiplier =
      failures >= 32 ? std::numeric_limits<std::uint32_t>::max() : (std::uint64_t{1} << failures);
  // Any interval above 3600 s / multiplier gives the cap; compare before multiplying.
  const auto cap = std::chrono::duration_cast<Duration>(kMaxRefreshBackoff);
  // A negative count would turn into a huge unsigned number in the next comparison and give the
  // cap.
  if (interval.count() <= 0) return Duration::zero();
  // With 300 s and 3 failures the limit is 3600 / 8 = 450 s, so the wait is 2400 s; with 4
  // failures it is 225 s, so the cap is returned. What passes this test cannot overflow in the
  // product below.
  if (static_cast<std::uint64_t>(interval.count()) > static_cast<std::uint64_t>(cap.count()) / multiplier) {
    return cap;
  }
  return std::min(cap, Duration(interval.count() * static_cast<Duration::rep>(multiplier)));
}

bool is_url_source(std::string_view source) { return source.starts_with("http://") || source.starts_with("https://"); }

Status check_recorded_source(std::string_view path) {
  // The test looks at the text alone, so a name such as "/srv/a..b.json" is refused too.
  if (path.find("..") != std::string_view::npos) return fail(CorvaneError::config("Path traversal is not allowed"));
  if (!path.starts_with("/")) return fail(CorvaneError::config("Only absolute paths are allowed"));
  return {};
}

boost::asio::awaitable<Result<Manifest>> Orchestrator::refresh_manifest() const {
  last_manifest_refresh().set(now_utc());
  auto read = [store = store()] { return store->get_latest_manifest(); };
  auto reading = async::run_blocking(blocking(), std::move(read));
  Result<std::optional<Manifest>> latest = co_await std::move(reading);
  if (!latest) co_return fail(std::move(latest.error()));
  if (!*latest) {
    log::debug(kManifestTarget, "No manifest currently loaded");
    co_return fail(CorvaneError::config("No manifest currently loaded"));
  }
  if (!(*latest)->source) {
    log::debug(kManifestTarget, "No manifest source tracked, cannot refresh");
    co_return fail(CorvaneError::config("Cannot refresh manifest: no source URL available"));
  }
  std::string source = *(*latest)->source;
  if (is_url_source(source)) {
    log::debug(kManifestTarget, "Refreshing manifest from URL: {}", redact_url(source));
    co_return co_await set_manifest_from_url(std::move(source));
  }
  // Only file sources need this test; a URL has already returned above.
  if (Status allowed = check_recorded_source(source); !allowed) co_return fail(std::move(allowed.error()));
  log::debug(kManifestTarget, "Refreshing manifest from file: {}", source);
  co_return co_await set_manifest_from_file(std::move(source));
}

boost::asio::awaitable<bool> RefreshLoop::tick(const async::CancellationToken& token) const {
  const std::uint32_t failures = orchestrator.refresh_failure_count().get();
  if (failures > 0) {
    const Duration wait = refresh_backoff(interval, failures);
    log::info(kLifecycleTarget, "Manifest refresh backoff active: waiting {} seconds (failure count: {})",
              std::chrono::duration_cast<std::chrono::seconds>(wait).count(), failures);
    const bool waited = co_await async::sleep_for(wait, token);
    if (!waited) {
      log::info(kLifecycleTarget, "Manifest refresh loop shutdown during backoff");
      co_return false;
    }
  }
  // The token is not passed on, so a cancellation during the refresh is noticed only at the loop's
  // next wait.
  Result<Manifest> refreshed = co_await orchestrator.refresh_manifest();
  if (refreshed) {
    // Reading and clearing are one locked step, so the number logged is exactly the one cleared.
    if (const std::uint32_t was = orchestrator.refresh_failure_count().reset(); was > 0) {
      log::info(kLifecycleTarget, "Manifest refresh recovered after {} failures", was);
    }
    log::debug(kLifecycleTarget, "Manifest refreshed successfully: version {}", refreshed->version);
  } else {
    const std::uint32_t attempt = orchestrator.refresh_failure_count().increment();
    log::warn(kLifecycleTarget, "Manifest refresh failed (attempt {}): {}", attempt, refreshed.error().to_string());
  }
  // A failed refresh also gives true; only a cancelled backoff ends the loop from here.
  co_return true;
}

boost::asio::awaitable<void> RefreshLoop::run(async::CancellationToken token) const {
  CatchUpTicker ticker(interval);
  for (;;) {
    const bool ticked = co_await ticker.next(token);
    if (!ticked) {
      log::info(kLifecycleTarget, "Manifest refresh loop shutdown signal received, exiting gracefully");
      break;
    }
    // The ticker is not asked during a backoff. With a 60 s interval and one failure, tick waits
    // 120 s, and the ticks that fell due meanwhile are handed out without delay afterwards, each
    // waiting its own backoff while failures last.
    const bool go_on = co_await tick(token);
    if (!go_on) break;
  }
  log::info(kLifecycleTarget, "Manifest refresh loop exited cleanly");
}

}  // namespace corvane
