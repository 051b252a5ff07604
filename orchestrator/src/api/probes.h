// The liveness and readiness probes, plain text ("text/plain; charset=utf-8"):
//   livez   200 "ok\n" | 503 "not alive\n"
//   readyz  200 "ok\n" | 503 "orchestrator not running\n" | 503 "no successful reconciliation in {s}s\n"
// /livez answers 200 only while the orchestrator runs and its reconciliation loop is not hung (the
// loop alone, not the refresh loop's task, says the process is alive). /readyz answers 503 once the
// latest pass began more than 120 s ago; a pass that began in the future (the clock was set back)
// counts as the longest age, 18446744073709551615 s. Nothing is logged.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>

#include "api/api_orchestrator.h"
#include "api/responses.h"

namespace corvane::api {

inline constexpr std::chrono::seconds kReadinessThreshold{120};

boost::asio::awaitable<Response> livez(ApiOrchestrator& orchestrator);
boost::asio::awaitable<Response> readyz(ApiOrchestrator& orchestrator);

// The readiness answer for a latest pass at `last` (none: no pass yet) seen at `now`.
Response readiness(std::optional<ApiOrchestrator::TimePoint> last, ApiOrchestrator::TimePoint now);

}  // namespace corvane::api
