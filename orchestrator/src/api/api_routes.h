// create_router: the control API's route table, with the shared orchestrator as every handler's
// state: the probes, the service list, detail, start, stop, restart, health check and logs, the
// service overrides, the manifest routes, the orchestrator's status, lifecycle and resets, and the
// OpenAPI document with its reference page.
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
