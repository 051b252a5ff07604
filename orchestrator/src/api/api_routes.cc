#include "api/api_routes.h"

#include "api/probes.h"
#include "util/path_name.h"

namespace corvane::api {

namespace {

boost::asio::awaitable<Response> not_implemented(RouteRequest) { co_return error_response(501, "Not implemented"); }

}  // namespace

RouteHandler with_service_name(RouteHandler handler) {
  return [handler = std::move(handler)](RouteRequest call) -> boost::asio::awaitable<Response> {
    if (call.params.empty() || !is_plain_path_component(call.params.front())) {
      const std::string name = call.params.empty() ? std::string() : call.params.front();
      co_return error_response(404, "Service '" + name + "' not found");
    }
    co_return co_await handler(std::move(call));
  };
}

std::shared_ptr<Router> create_router(std::shared_ptr<ApiOrchestrator> orchestrator) {
  auto router = std::make_shared<Router>();
  router->add("GET", "/livez", [orchestrator](RouteRequest) { return livez(*orchestrator); });
  router->add("GET", "/readyz", [orchestrator](RouteRequest) { return readyz(*orchestrator); });
  struct Pending {
    const char* method;
    const char* pattern;
  };
  static constexpr Pending kPending[] = {
      {"GET", "/api/docs"},
      {"GET", "/api/openapi.json"},
      {"GET", "/api/manifest"},
      {"POST", "/api/manifest"},
      {"GET", "/api/manifest/history"},
      {"POST", "/api/manifest/file"},
      {"POST", "/api/manifest/url"},
      {"POST", "/api/manifest/refresh"},
      {"GET", "/api/services/overrides"},
      {"POST", "/api/services/overrides"},
      {"DELETE", "/api/services/overrides"},
      {"GET", "/api/services"},
      {"GET", "/api/services/:name"},
      {"POST", "/api/services/:name/start"},
      {"POST", "/api/services/:name/stop"},
      {"POST", "/api/services/:name/restart"},
      {"POST", "/api/services/:name/healthcheck"},
      {"GET", "/api/services/:name/logs"},
      {"GET", "/api/orchestrator/status"},
      {"POST", "/api/orchestrator/start"},
      {"POST", "/api/orchestrator/stop"},
      {"POST", "/api/orchestrator/restart"},
      {"POST", "/api/orchestrator/reset_database"},
      {"POST", "/api/orchestrator/reset_cache"},
      {"POST", "/api/orchestrator/reset_data"},
  };
  for (const auto& route : kPending) {
    const bool named = std::string_view(route.pattern).find(":name") != std::string_view::npos;
    router->add(route.method, route.pattern, named ? with_service_name(not_implemented) : RouteHandler(not_implemented));
  }
  return router;
}

}  // namespace corvane::api
