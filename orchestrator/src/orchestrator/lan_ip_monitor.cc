/*
 * Turns a change of the host's address into one re-application of the newest stored manifest.
 * run() paces check() with a CatchUpTicker, and check() detects the address on the blocking pool,
 * then swaps it into the LastLanIp shared with the intake. Because the swap comes before the
 * re-application, a failed one is not tried again until the address changes once more.
 */
#include "orchestrator/lan_ip_monitor.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "orchestrator/catch_up_ticker.h"
#include "util/log.h"

namespace corvane {
namespace {

constexpr const char* kLanIpTarget = "corvane::orchestrator::lifecycle";

std::string debug_form(const std::optional<std::string>& address) {
  return address ? "Some(\"" + *address + "\")" : "None";
}

}  // namespace

boost::asio::awaitable<void> LanIpMonitor::check() const {
  // (lambda and awaitable kept in locals: g++ 12 mishandles such temporaries in a co_await)
  auto job = [source = lan_ip] { return source->lan_ip(); };
  auto detecting = async::run_blocking(pool, std::move(job));
  auto detected = co_await std::move(detecting);
  if (!detected) {
    log::debug(kLanIpTarget, "Failed to detect LAN IP, using 127.0.0.1");
    detected = "127.0.0.1";
  }
  const std::string current = *detected;
  auto previous = last_lan_ip->change_to(current);
  // An empty outer optional means the address stayed the same. A first recording gives a filled
  // outer one around an empty inner one, which debug_form prints as None.
  if (!previous) co_return;
  bool found = false;
  auto result = co_await intake->reapply_latest([&](const Manifest&) {
    found = true;
    log::info(kLanIpTarget, "LAN IP changed: {} -> {}, reprocessing manifest", debug_form(*previous), current);
  });
  if (!found || !result) co_return;
  if (*result) {
    log::info(kLanIpTarget, "Manifest reprocessed successfully with new IP");
  } else {
    log::warn(kLanIpTarget, "Failed to reprocess manifest after IP change: {}", result->error().to_string());
  }
}

boost::asio::awaitable<void> LanIpMonitor::run(async::CancellationToken token) const {
  CatchUpTicker ticker(interval);
  for (;;) {
    const bool ticked = co_await ticker.next(token);
    if (!ticked) break;
    co_await check();
  }
  log::info(kLanIpTarget, "IP monitoring loop shutdown signal received, exiting gracefully");
  log::info(kLanIpTarget, "IP monitoring loop exited cleanly");
}

}  // namespace corvane
