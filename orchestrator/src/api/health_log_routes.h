// The handlers of the on-demand health check (POST /api/services/{name}/healthcheck) and the log
// view (GET /api/services/{name}/logs). The name is checked by with_service_name before these run.
// Every answer shows the per-process secret as "***" (a service may print it into its logs).
//
// Health check:
//   200 HealthInfo ("status", "status_reason" when unhealthy, "consecutive_failures",
//       "last_check", "next_check"): the check ran, whatever its verdict
//   404 "Service '{name}' not found": the lookup finds nothing; nothing is checked
//   422 "Service '{name}' is not running": the check's error text holds "not running"
//   422 "Health check failed for service '{name}': {error}": any other error of the check
//
// Logs, with the query key "lines" (100 when absent; at most kMaxLogLines per file are answered):
//   200 {"data": [LogEntry...], "total": number of entries}: the last lines of stdout.log, then of
//       stderr.log, decoded lossily; a missing file counts as empty
//   404 "Failed to get logs for service '{name}': {error}": the error text holds "not found" or
//       "No manifest"
//   500 the same text: any other error (a file that cannot be read)
//   400 plain text "Failed to deserialize query string: {reason}": a bad "lines"
// The keyword tests read the error text with the quoted name emptied, so the name never decides.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/api_orchestrator.h"
#include "api/responses.h"
#include "api/router.h"

namespace corvane::api {

// The most lines answered from one log file, whatever "lines" asks. A file holds at most the
// rotation size (10 MiB); the bound keeps a file of short lines from making an answer of gigabytes.
inline constexpr std::uint64_t kMaxLogLines = 100'000;

// Registers POST /api/services/:name/healthcheck and GET /api/services/:name/logs, each behind the
// service-name check.
void add_health_log_routes(Router& router, const std::shared_ptr<ApiOrchestrator>& orchestrator);

boost::asio::awaitable<Response> check_service_health(std::shared_ptr<ApiOrchestrator> orchestrator, std::string name);
boost::asio::awaitable<Response> list_service_logs(std::shared_ptr<ApiOrchestrator> orchestrator, std::string name,
                                                   Request request);

}  // namespace corvane::api
