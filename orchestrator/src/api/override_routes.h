// The handlers of /api/services/overrides: read (GET), replace (POST) and remove (DELETE) the
// stored per-service overrides of env and args. A change is stored, then, while the
// reconciliation loop runs, the newest history manifest is applied again with it.
//
//   GET     200 the stored overrides, every entry with its four keys ("env",
//               "env_merge_strategy", "args", "args_merge_strategy")
//           404 "No service overrides found"
//           500 "Failed to get service overrides: {error}"
//   POST    204, the body (a ServiceOverrides object) replacing what was stored, whole
//           500 "Failed to set service overrides: {error}" (what was done stays done)
//           the body reader's plain-text refusals, before anything is stored:
//             415 "Expected request with `Content-Type: application/json`"
//             413 "Failed to buffer the request body: length limit exceeded"
//             400 "Failed to parse the request body as JSON: {error}"
//             422 "Failed to deserialize the JSON body into the target type: {error}" ({error}
//                 names the failing field's path and the reason)
//   DELETE  204 (also when nothing was stored)
//           500 "Failed to clear service overrides: {error}"
#pragma once

#include <memory>

#include "api/api_orchestrator.h"
#include "api/json_body.h"
#include "api/responses.h"
#include "api/router.h"

namespace corvane::api {

// Registers GET, POST and DELETE /api/services/overrides.
void add_override_routes(Router& router, const std::shared_ptr<ApiOrchestrator>& orchestrator);

// The POST body as ServiceOverrides; a fault names the field's path ("api.args[0]") and the reason.
std::expected<ServiceOverrides, BodyFault> decode_service_overrides(const doc::Node& node);

boost::asio::awaitable<Response> get_service_overrides(std::shared_ptr<ApiOrchestrator> orchestrator);
boost::asio::awaitable<Response> set_service_overrides(std::shared_ptr<ApiOrchestrator> orchestrator, Request request);
boost::asio::awaitable<Response> clear_service_overrides(std::shared_ptr<ApiOrchestrator> orchestrator);

}  // namespace corvane::api
