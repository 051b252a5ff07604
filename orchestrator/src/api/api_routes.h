// create_router: the control API's route table, with the shared orchestrator as every handler's
// state. The probes, the service list, detail, start, stop, restart, health check and logs, and
// the service overrides are served; the routes
// whose handlers are not built yet answer 501 with
// {"error":"Not implemented"}, so that the table (404, 405 and Allow) is already the full one.
// A service name that is not one plain path component ("..", or "a/b" from "a%2Fb") is answered
// 404 {"error":"Service '{name}' not found"} before any handler sees it.
#pragma once

#include <memory>

#include "api/api_orchestrator.h"
#include "api/router.h"

namespace corvane::api {

std::shared_ptr<Router> create_router(std::shared_ptr<ApiOrchestrator> orchestrator);

// `handler` behind the service-name check of its first parameter.
RouteHandler with_service_name(RouteHandler handler);

}  // namespace corvane::api
