// The handlers of the orchestrator routes: its status, and the start, stop, restart and resets of
// the orchestrator as a whole. None reads a body, a query or a parameter.
//
//   GET  /api/orchestrator/status          200, the OrchestratorStatus JSON (every key, in order)
//   POST /api/orchestrator/start           204, or 500 "Failed to start orchestrator: {error}"
//   POST /api/orchestrator/stop            204, or 500 "Failed to stop orchestrator: {error}"
//   POST /api/orchestrator/restart         204, or 500 "Failed to restart orchestrator: {error}"
//   POST /api/orchestrator/reset_database  204, or "Failed to reset database: {error}"
//   POST /api/orchestrator/reset_cache     204, or "Failed to reset cache: {error}"
//   POST /api/orchestrator/reset_data      204, or "Failed to reset data: {error}"
// A reset answers 409 when it was refused for what still runs ("Cannot reset {what} while
// orchestrator is running", or "... while services are running: {names}"), and 500 for any other
// failure. A refused reset has touched nothing.
#pragma once

#include <memory>

#include "api/api_orchestrator.h"
#include "api/responses.h"
#include "api/router.h"

namespace corvane::api {

boost::asio::awaitable<Response> get_orchestrator_status(std::shared_ptr<ApiOrchestrator> orchestrator);
boost::asio::awaitable<Response> run_orchestrator_operation(std::shared_ptr<ApiOrchestrator> orchestrator,
                                                            OrchestratorOperation operation);

// Registers the seven routes above.
void add_orchestrator_routes(Router& router, const std::shared_ptr<ApiOrchestrator>& orchestrator);

}  // namespace corvane::api
