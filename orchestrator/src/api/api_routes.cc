/*
 * Builds the control API's route table: create_router() registers the probes and service routes
 * itself and calls one function for each other group. The handlers made here capture the shared
 * orchestrator pointer, so it lives as long as they do. Service routes that take a name pass
 * through with_service_name(), which answers 404 for an unusable one before the orchestrator is
 * asked.
 */
#include "api/api_routes.h"

#include "api/docs_routes.h"
#include "api/health_log_routes.h"
#include "api/manifest_routes.h"
#include "api/orchestrator_routes.h"
#include "api/override_routes.h"
#include "api/probes.h"
#include "api/service_routes.h"
#include "util/path_name.h"

namespace corvane::api {

namespace {

void add_service_routes(Router& router, const std::shared_ptr<ApiOrchestrator>& orchestrator) {
  router.add("GET", "/api/services",
             [orchestrator](RouteRequest call) { return list_services(orchestrator, std::move(call.request)); });
  router.add("GET", "/api/services/:name", with_service_name([orchestrator](RouteRequest call) {
               // front() needs a non-empty list, which with_service_name() has already made sure
               // of.
               return get_service(orchestrator, std::move(call.params.front()));
             }));
  struct Operation {
    const char* pattern;
    ServiceOperation operation;
  };
  static constexpr Operation kOperations[] = {{"/api/services/:name/start", ServiceOperation::Start},
                                              {"/api/services/:name/stop", ServiceOperation::Stop},
                                              {"/api/services/:name/restart", ServiceOperation::Restart}};
  for (const auto& op : kOperations) {
    // `operation` is copied into the handler, which runs long after the loop has ended.
    router.add("POST", op.pattern, with_service_name([orchestrator, operation = op.operation](RouteRequest call) {
                 return run_service_operation(orchestrator, std::move(call.params.front()), operation);
               }));
  }
}

}  // namespace

RouteHandler with_service_name(RouteHandler handler) {
  return [handler = std::move(handler)](RouteRequest call) -> boost::asio::awaitable<Response> {
    // The empty test must come first, as front() on an empty vector is undefined.
    if (call.params.empty() || !is_plain_path_component(call.params.front())) {
      const std::string name = call.params.empty() ? std::string() : call.params.front();
      co_return error_response(404, "Service '" + name + "' not found");
    }
    // `handler` lives in the closure, not in the coroutine's frame, so the wrapper must outlive
    // the call.
    co_return co_await handler(std::move(call));
  };
}

std::shared_ptr<Router> create_router(std::shared_ptr<ApiOrchestrator> orchestrator) {
  auto router = std::make_shared<Router>();
  // livez() and readyz() are handed a plain reference; the captured pointer keeps the object alive
  // behind it.
  router->add("GET", "/livez", [orchestrator](RouteRequest) { return livez(*orchestrator); });
  router->add("GET", "/readyz", [orchestrator](RouteRequest) { return readyz(*orchestrator); });
  add_manifest_routes(*router, orchestrator);
  add_service_routes(*router, orchestrator);
  add_orchestrator_routes(*router, orchestrator);
  add_health_log_routes(*router, orchestrator);
  add_override_routes(*router, orchestrator);
  add_docs_routes(*router);
  return router;
}

}  // namespace corvane::api
