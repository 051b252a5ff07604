/*
 * Turns HTTP requests into orchestrator calls and their results into responses. One table ties
 * each operation to its path and its error wording: add_orchestrator_routes() registers a POST
 * handler per row, and run_orchestrator_operation() looks the row up again when an operation
 * fails.
 */
#include "api/orchestrator_routes.h"

#include <string_view>

namespace corvane::api {

namespace {

// `reset_of` does two jobs: it marks the row as a reset and supplies the word that the refusal
// text is searched for.
struct OperationRoute {
  OrchestratorOperation operation;
  const char* pattern;
  std::string_view failure_prefix;
  std::string_view reset_of;  // "database", "cache" or "data" for a reset; empty otherwise
};

constexpr OperationRoute kOperationRoutes[] = {
    {OrchestratorOperation::Start, "/api/orchestrator/start", "Failed to start orchestrator: ", ""},
    {OrchestratorOperation::Stop, "/api/orchestrator/stop", "Failed to stop orchestrator: ", ""},
    {OrchestratorOperation::Restart, "/api/orchestrator/restart", "Failed to restart orchestrator: ", ""},
    {OrchestratorOperation::ResetDatabase, "/api/orchestrator/reset_database",
     "Failed to reset database: ", "database"},
    {OrchestratorOperation::ResetCache, "/api/orchestrator/reset_cache", "Failed to reset cache: ", "cache"},
    {OrchestratorOperation::ResetData, "/api/orchestrator/reset_data", "Failed to reset data: ", "data"},
};

const OperationRoute& route_of(OrchestratorOperation operation) {
  for (const OperationRoute& route : kOperationRoutes) {
    if (route.operation == operation) return route;
  }
  // For an operation without a row; the reply then carries the wording of the first one, start.
  return kOperationRoutes[0];
}

// 409 for a reset refused because the orchestrator or its services still run, else 500.
int failure_status(const OperationRoute& route, std::string_view text) {
  if (route.reset_of.empty()) return 500;
  // Searched for anywhere in the text, since the error's kind comes first: "State error: Cannot
  // reset cache while services are running: web" gives 409 for the cache reset. The same route
  // with "Cannot reset data while ..." gives 500.
  const std::string refusal = "Cannot reset " + std::string(route.reset_of) + " while ";
  return text.find(refusal) != std::string_view::npos ? 409 : 500;
}

}  // namespace

boost::asio::awaitable<Response> get_orchestrator_status(std::shared_ptr<ApiOrchestrator> orchestrator) {
  const OrchestratorStatus status = co_await orchestrator->get_status();
  auto text = write_orchestrator_status_json(status);
  if (!text) co_return error_response(500, "Failed to get orchestrator status: " + text.error());
  co_return json_text_response(200, std::move(*text));
}

boost::asio::awaitable<Response> run_orchestrator_operation(std::shared_ptr<ApiOrchestrator> orchestrator,
                                                            OrchestratorOperation operation) {
  const Status done = co_await orchestrator->run_operation(operation);
  if (done) co_return empty_response(204);
  const OperationRoute& route = route_of(operation);
  const std::string text = done.error().to_string();
  co_return error_response(failure_status(route, text), std::string(route.failure_prefix) + text);
}

void add_orchestrator_routes(Router& router, const std::shared_ptr<ApiOrchestrator>& orchestrator) {
  router.add("GET", "/api/orchestrator/status",
             [orchestrator](RouteRequest) { return get_orchestrator_status(orchestrator); });
  for (const OperationRoute& route : kOperationRoutes) {
    // The handler outlives this loop, so it copies the shared pointer and the operation.
    router.add("POST", route.pattern, [orchestrator, operation = route.operation](RouteRequest) {
      return run_orchestrator_operation(orchestrator, operation);
    });
  }
}

}  // namespace corvane::api
