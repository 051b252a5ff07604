/*
 * Answers the on-demand health check and the log view of one service by asking the ApiOrchestrator
 * and turning its result or error text into a Response. Failures pass through health_failure or
 * logs_failure, which pick the status from words in the text, and then through redacted. The
 * orchestrator is held by shared_ptr in the route lambdas and handed to each coroutine, so it
 * lives until the answer is made.
 */
#include "api/health_log_routes.h"

#include <algorithm>

#include "api/api_routes.h"
#include "api/failure_text.h"
#include "api/query.h"
#include "reconciler/records/record_json.h"
#include "util/log.h"

namespace corvane::api {

namespace {

// `response` with the per-process secret written as "***" in its body.
Response redacted(Response response) {
  // Only a body held as a std::string is rewritten; any other body kind passes unchanged.
  if (auto* text = std::get_if<std::string>(&response.body)) *text = log::redact_secrets(std::move(*text));
  return response;
}

Response health_failure(const std::string& name, const std::string& text) {
  // For a service called "not running", the text "Service 'not running' error: probe broke" is
  // searched as "Service '' error: probe broke" and so falls through to the general message, which
  // still shows the text in full.
  if (without_quoted_name(text, name).find("not running") != std::string::npos) {
    return error_response(422, "Service '" + name + "' is not running");
  }
  return error_response(422, "Health check failed for service '" + name + "': " + text);
}

Response logs_failure(const std::string& name, const std::string& text) {
  const bool absent = contains_any(without_quoted_name(text, name), {"not found", "No manifest"});
  return error_response(absent ? 404 : 500, "Failed to get logs for service '" + name + "': " + text);
}

// {"data": [entries], "total": n}, or the failure of an entry that cannot be written.
std::expected<std::string, std::string> logs_body(const std::vector<LogEntry>& entries) {
  std::string body = "{\"data\":[";
  for (const LogEntry& entry : entries) {
    auto item = write_log_entry_json(entry);
    if (!item) return item;
    // The body ends in '[' only before the first entry, so the comma goes between entries and an
    // empty list gives {"data":[],"total":0}.
    if (body.back() != '[') body += ',';
    body += *item;
  }
  body += "],\"total\":" + std::to_string(entries.size()) + "}";
  return body;
}

}  // namespace

boost::asio::awaitable<Response> check_service_health(std::shared_ptr<ApiOrchestrator> orchestrator, std::string name) {
  // The lookup comes first so that an unknown name gets 404; past this point each failure of the
  // check is a 422.
  if (!(co_await orchestrator->get_service(name))) co_return error_response(404, "Service '" + name + "' not found");
  const Result<HealthInfo> health = co_await orchestrator->check_health_service(name);
  if (!health) co_return redacted(health_failure(name, health.error().to_string()));
  co_return redacted(json_response(200, health_info_json(*health)));
}

boost::asio::awaitable<Response> list_service_logs(std::shared_ptr<ApiOrchestrator> orchestrator, std::string name,
                                                   Request request) {
  auto query = read_logs_query(request);
  if (!query) co_return std::move(query.error());
  // The cap applies to the request before anything is read, so even the largest 64-bit value asks
  // for 100,000 lines.
  const std::uint64_t lines = std::min(query->lines.value_or(100), kMaxLogLines);
  const Result<std::vector<LogEntry>> entries = co_await orchestrator->list_service_logs(name, lines);
  if (!entries) co_return redacted(logs_failure(name, entries.error().to_string()));
  auto body = logs_body(*entries);
  if (!body) co_return error_response(500, "Failed to get logs for service '" + name + "': " + body.error());
  co_return redacted(json_text_response(200, std::move(*body)));
}

void add_health_log_routes(Router& router, const std::shared_ptr<ApiOrchestrator>& orchestrator) {
  router.add("POST", "/api/services/:name/healthcheck", with_service_name([orchestrator](RouteRequest call) {
               return check_service_health(orchestrator, std::move(call.params.front()));
             }));
  router.add("GET", "/api/services/:name/logs", with_service_name([orchestrator](RouteRequest call) {
               return list_service_logs(orchestrator, std::move(call.params.front()), std::move(call.request));
             }));
}

}  // namespace corvane::api
