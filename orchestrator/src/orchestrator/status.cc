/*
 * Builds the status report from the orchestrator's own state, the reconciler's report and a fresh
 * LAN address lookup.
 */
#include "orchestrator/status.h"

#include "util/async/runtime.h"

namespace corvane {
namespace {

// Compares against the maximum less d, since adding first could overflow.
std::optional<Timestamp> plus(std::optional<Timestamp> t, Duration d) {
  if (!t || *t > Timestamp::max() - d) return std::nullopt;
  return *t + d;
}

}  // namespace

boost::asio::awaitable<OrchestratorStatus> Orchestrator::get_status() const {
  OrchestratorStatus status;
  const bool running = co_await is_running();
  status.status = running ? OrchestratorStatusEnum::Running : OrchestratorStatusEnum::Stopped;
  status.started_at = started_at();
  status.reconciler = co_await reconciler().get_status();
  const Duration period = config().manifest_refresh_period();
  status.manifest_refresh_enabled = loop_switched_on(period);
  status.last_manifest_refresh_at = last_manifest_refresh().get();
  // Without a refresh attempt there is no base time, so the next time stays empty even when
  // refreshing is enabled.
  if (status.manifest_refresh_enabled) status.next_manifest_refresh_at = plus(status.last_manifest_refresh_at, period);
  // The lambda holds its own copy of the source while the lookup runs on the blocking executor.
  auto detect = [source = lan_ip()] { return source->lan_ip(); };
  auto detecting = async::run_blocking(blocking(), std::move(detect));
  std::optional<std::string> ip = co_await std::move(detecting);
  status.host = HostInfo{platform().os, platform().arch, ip.value_or("127.0.0.1")};
  co_return status;
}

}  // namespace corvane
