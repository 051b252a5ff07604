// The LAN IP monitor: re-applies the newest history manifest when the host's LAN IP changes, so
// that {{HostLanIp}} is rendered with the new address.
//
// Schedule: ticks at start + k x interval for k = 1, 2, ... (the tick at start itself triggers
// nothing, so the first check comes one interval after start). A check that overruns leaves the
// overdue ticks to run at once, one after another, until the schedule has caught up.
// On each tick: the address from `lan_ip` (DEBUG "Failed to detect LAN IP, using 127.0.0.1" and
// "127.0.0.1" when there is none), compared as text with LastLanIp. The same: nothing. Otherwise
// the new address is recorded, and when the history holds a manifest, INFO "LAN IP changed:
// {previous} -> {current}, reprocessing manifest" (previous as None or Some("a.b.c.d")), the
// intake re-applies it (ManifestIntake::reapply_latest), then INFO "Manifest reprocessed
// successfully with new IP" or WARN "Failed to reprocess manifest after IP change: {error}".
// An empty or unreadable history records the address silently. No failure ends the loop.
// Cancelling `token` ends it at its next wait (a check under way finishes first): INFO "IP
// monitoring loop shutdown signal received, exiting gracefully", then "IP monitoring loop exited
// cleanly". All with target "corvane::orchestrator::lifecycle".
// Runs on any executor; the detection runs on the intake's blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "orchestrator/last_lan_ip.h"
#include "orchestrator/manifest_intake.h"
#include "platform/lan_ip.h"
#include "util/async/cancellation.h"
#include "util/async/runtime.h"
#include "util/duration.h"

namespace corvane {

struct LanIpMonitor {
  Duration interval;  // at least one whole second; start spawns no monitor otherwise
  std::shared_ptr<ManifestIntake> intake;
  std::shared_ptr<const platform::LanIpSource> lan_ip;
  std::shared_ptr<LastLanIp> last_lan_ip;
  async::BlockingExecutor pool;

  boost::asio::awaitable<void> run(async::CancellationToken token) const;
  // One check (the body of a tick).
  boost::asio::awaitable<void> check() const;
};

}  // namespace corvane
