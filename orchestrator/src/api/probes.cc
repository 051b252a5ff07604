/*
 * Answers the two health probes from state the orchestrator reports. livez needs both the
 * orchestrator and its reconciler running, while readyz hands the time of the latest pass to
 * readiness, a plain function of two times that can be checked without an orchestrator.
 */
#include "api/probes.h"

#include <cstdint>
#include <limits>
#include <string>

namespace corvane::api {

boost::asio::awaitable<Response> livez(ApiOrchestrator& orchestrator) {
  const bool running = co_await orchestrator.is_running();
  bool alive = false;
  // The reconciler is asked only once the orchestrator is known to run.
  if (running) alive = co_await orchestrator.reconciler_is_running();
  co_return alive ? text_answer(200, "ok\n") : text_answer(503, "not alive\n");
}

boost::asio::awaitable<Response> readyz(ApiOrchestrator& orchestrator) {
  const bool running = co_await orchestrator.is_running();
  if (!running) co_return text_answer(503, "orchestrator not running\n");
  std::optional<ApiOrchestrator::TimePoint> last = co_await orchestrator.last_reconciliation_at();
  co_return readiness(last, std::chrono::system_clock::now());
}

Response readiness(std::optional<ApiOrchestrator::TimePoint> last, ApiOrchestrator::TimePoint now) {
  if (!last) return text_answer(200, "ok\n");
  if (*last <= now && now - *last <= kReadinessThreshold) return text_answer(200, "ok\n");
  // A future time is handled apart because its negative age must not reach the unsigned cast.
  const std::uint64_t seconds =
      *last > now ? std::numeric_limits<std::uint64_t>::max()
                  : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *last).count());
  return text_answer(503, "no successful reconciliation in " + std::to_string(seconds) + "s\n");
}

}  // namespace corvane::api
