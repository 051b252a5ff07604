#include "api/override_routes.h"

#include "api/work_pool.h"
#include "manifest/quick_service_overrides.h"
#include "util/log.h"

namespace corvane::api {

namespace {

Response failure(std::string_view what, const CorvaneError& error) {
  return error_response(500, log::redact_secrets("Failed to " + std::string(what) + ": " + error.to_string()));
}

// A plain body is read without a document tree; any other goes to the plain JSON reader, which
// answers its faults.
std::expected<ServiceOverrides, Response> read_overrides_body(const Request& request) {
  if (is_json_content_type(request) && !request.body_too_large) {
    if (auto quick = read_service_overrides_quickly(request.body)) return std::move(*quick);
  }
  return read_plain_json<ServiceOverrides>(request, decode_service_overrides);
}

}  // namespace

std::expected<ServiceOverrides, BodyFault> decode_service_overrides(const doc::Node& node) {
  auto overrides = read_service_overrides(node);
  if (!overrides) return std::unexpected(BodyFault{overrides.error().to_string()});
  return std::move(*overrides);
}

boost::asio::awaitable<Response> get_service_overrides(std::shared_ptr<ApiOrchestrator> orchestrator) {
  const auto stored = co_await orchestrator->get_service_overrides_json();
  if (!stored) co_return failure("get service overrides", stored.error());
  if (!*stored) co_return error_response(404, "No service overrides found");
  // The store shares one text of its overrides with every reader; a large one (megabytes) is sent
  // from that buffer rather than copied for each answer.
  co_return co_await on_work_pool([&] { return redacted_json_answer(200, **stored); });
}

boost::asio::awaitable<Response> set_service_overrides(std::shared_ptr<ApiOrchestrator> orchestrator, Request request) {
  auto overrides = co_await on_work_pool([&] { return read_overrides_body(request); });
  if (!overrides) co_return std::move(overrides.error());
  const Result<OverridesChange> set = co_await orchestrator->set_service_overrides(std::move(*overrides));
  if (!set) co_return failure("set service overrides", set.error());
  // Overrides that the current manifest cannot be rendered with were not stored.
  if (set->refused) co_return error_response(400, log::redact_secrets(set->refused->to_string()));
  co_return empty_response(204);
}

boost::asio::awaitable<Response> clear_service_overrides(std::shared_ptr<ApiOrchestrator> orchestrator) {
  const Status cleared = co_await orchestrator->clear_service_overrides();
  if (!cleared) co_return failure("clear service overrides", cleared.error());
  co_return empty_response(204);
}

void add_override_routes(Router& router, const std::shared_ptr<ApiOrchestrator>& orchestrator) {
  constexpr std::string_view kPath = "/api/services/overrides";
  router.add("GET", kPath, [orchestrator](RouteRequest) { return get_service_overrides(orchestrator); });
  router.add("POST", kPath, [orchestrator](RouteRequest call) {
    return set_service_overrides(orchestrator, std::move(call.request));
  });
  router.add("DELETE", kPath, [orchestrator](RouteRequest) { return clear_service_overrides(orchestrator); });
}

}  // namespace corvane::api
