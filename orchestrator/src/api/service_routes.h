// The handlers of the service routes: the list (GET /api/services, paged by "limit" and
// "offset"), the detail (GET /api/services/{name}) and the start, stop and restart of one service.
//
// Items are ServiceInstance JSON (the definition's fields at the top level, the state under
// "status") with the per-process secret written as "***". The list answers 200
// {"data": page, "total": all items}; an item that cannot be written (a log path that is not
// UTF-8) is left out with a warning. The detail answers 404 "Service '{name}' not found".
//
// An operation answers 204, 404 "Service '{name}' not found" (the lookup finds nothing; the
// operation is not called), or 409 / 422 by the operation's inner failure text (the texts of
// `classify_failure`). The name is checked by with_service_name before these run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/api_orchestrator.h"
#include "api/responses.h"

namespace corvane::api {

boost::asio::awaitable<Response> list_services(std::shared_ptr<ApiOrchestrator> orchestrator, Request request);
boost::asio::awaitable<Response> get_service(std::shared_ptr<ApiOrchestrator> orchestrator, std::string name);

enum class ServiceOperation { Start, Stop, Restart };
boost::asio::awaitable<Response> run_service_operation(std::shared_ptr<ApiOrchestrator> orchestrator, std::string name,
                                                       ServiceOperation operation);

// The failure answer of an operation on `name` whose error text is `text`. The status comes from
// the inner failure, the text without its "Service '{name}' error: " and "Failed to {verb}: "
// layers, and never from the name, wherever it stands in that text (quoted, inside a path): a
// running process ("Service is already running") or a taken port ("Port {port} is already in use
// by ...") and otherwise the words "already", "state" or "transition" give 409 "Service '{name}'
// cannot be {participle}: {text}"; else "No manifest", "not found" or "not configured" give 422
// with the same text; else 422 "Failed to {verb} service '{name}': {text}".
Response classify_failure(std::string_view name, ServiceOperation operation, const std::string& text);

}  // namespace corvane::api
