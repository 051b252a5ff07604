/*
 * Answers the service routes by asking the orchestrator and turning its result into JSON or an
 * error. The list and the detail pass instances through instance_text, which reads a store shared
 * by the whole process and then redacts secrets. An operation first looks the service up, then
 * runs, and hands a failure's text to classify_failure, which picks the status from what is left
 * once the wrapping layers are gone. The handlers are coroutines that take the orchestrator and
 * the name by value, so both last across each suspension.
 */
#include "api/service_routes.h"

#include "api/failure_text.h"
#include "api/instance_texts.h"
#include "api/query.h"
#include "util/log.h"

namespace corvane::api {

namespace {

constexpr std::string_view kTarget = "corvane::api::services";

// Error texts need both forms: "cannot be stopped" and "Failed to stop service".
struct OperationWords {
  std::string_view participle;
  std::string_view verb;
};

OperationWords words_of(ServiceOperation operation) {
  switch (operation) {
    case ServiceOperation::Start: return {"started", "start"};
    case ServiceOperation::Stop: return {"stopped", "stop"};
    case ServiceOperation::Restart: return {"restarted", "restart"};
  }
  return {"", ""};
}

// The items written so far, for the list and the detail of every route table of the process.
InstanceTexts& written_items() {
  static InstanceTexts texts;
  return texts;
}

// Redaction runs on each call, on the text the store hands over, so an answer has to come through
// here and not straight from written_items().
std::expected<std::string, std::string> instance_text(const ServiceInstance& instance) {
  auto text = written_items().text_of(instance);
  if (!text) return std::unexpected(std::move(text.error()));
  return log::redact_secrets(**text);
}

// The items of [offset, offset + limit) of `total`, as the query asks.
std::pair<std::size_t, std::size_t> page_bounds(const PaginationQuery& query, std::size_t total) {
  const std::uint64_t offset = query.offset.value_or(0);
  // An offset at or past the end gives an empty page, and keeps total - offset below from wrapping
  // around.
  if (offset >= total) return {total, total};
  const std::uint64_t limit = query.limit.value_or(total);
  // The limit is cut to the remaining items before the addition, which therefore cannot overflow:
  // total 2, offset 1 and limit 2^64-1 give 1 + min(limit, 1) = 2.
  const std::uint64_t end = offset + std::min<std::uint64_t>(limit, total - offset);
  return {static_cast<std::size_t>(offset), static_cast<std::size_t>(end)};
}

// The prefix must not be empty: every text starts with the empty one, and the loop would not end.
void strip_prefix(std::string& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.erase(0, prefix.size());
}

// The message of the failure that an operation on `name` met, without the service-kind layers
// ("Service '{name}' error: ") and the orchestrator's "Failed to start: " or "Failed to stop: ".
std::string innermost_message(const std::string& text, std::string_view name) {
  std::string inner = text;
  const std::string layer = "Service '" + std::string(name) + "' error: ";
  // For 'w', "Service 'w' error: Failed to start: Service 'w' error: Service is already running"
  // loses its first two layers in the first round and the third in the second, leaving "Service is
  // already running".
  for (std::string_view failed : {"Failed to start: ", "Failed to stop: "}) {
    strip_prefix(inner, layer);
    strip_prefix(inner, failed);
  }
  strip_prefix(inner, layer);
  return inner;
}

// The inner failures that are conflicts by what they are, whatever the name: the start of a
// service whose process is alive, and the controller's refusal of a port that is taken.
bool is_conflict_failure(std::string_view inner) {
  // Needed beside the word search, which passes over the name: for a service called "already",
  // that search would not count the "already" in these texts.
  return inner == "Service is already running" ||
         (inner.starts_with("Port ") && inner.find(" is already in use by ") != std::string_view::npos);
}

}  // namespace

boost::asio::awaitable<Response> list_services(std::shared_ptr<ApiOrchestrator> orchestrator, Request request) {
  auto query = read_pagination_query(request);
  if (!query) co_return std::move(query.error());
  const std::vector<ServiceInstance> all = co_await orchestrator->list_services();
  const auto [first, end] = page_bounds(*query, all.size());
  std::string body = "{\"data\":[";
  for (std::size_t i = first; i < end; ++i) {
    auto item = instance_text(all[i]);
    if (!item) {
      log::warn(kTarget, "Failed to write service {}: {}", all[i].service.name, item.error());
      continue;
    }
    // The comma depends on what was written, not on i, since a skipped first item would otherwise
    // leave a leading comma.
    if (body.back() != '[') body += ',';
    body += *item;
  }
  body += "],\"total\":" + std::to_string(all.size()) + "}";
  co_return json_text_response(200, std::move(body));
}

boost::asio::awaitable<Response> get_service(std::shared_ptr<ApiOrchestrator> orchestrator, std::string name) {
  const std::optional<ServiceInstance> instance = co_await orchestrator->get_service(name);
  if (!instance) co_return error_response(404, "Service '" + name + "' not found");
  auto text = instance_text(*instance);
  if (!text) co_return error_response(500, "Failed to get service '" + name + "': " + text.error());
  co_return json_text_response(200, std::move(*text));
}

Response classify_failure(std::string_view name, ServiceOperation operation, const std::string& text) {
  const OperationWords words = words_of(operation);
  const std::string inner = innermost_message(text, name);
  const std::string conflict =
      "Service '" + std::string(name) + "' cannot be " + std::string(words.participle) + ": " + text;
  // Conflict words are tried first, so "already there but not found" gives 409. Only the inner
  // text decides, but the answer carries the full one.
  if (is_conflict_failure(inner) || contains_any_besides(inner, name, {"already", "state", "transition"})) {
    return error_response(409, conflict);
  }
  if (contains_any_besides(inner, name, {"No manifest", "not found", "not configured"}))
    return error_response(422, conflict);
  return error_response(422, "Failed to " + std::string(words.verb) + " service '" + std::string(name) + "': " + text);
}

boost::asio::awaitable<Response> run_service_operation(std::shared_ptr<ApiOrchestrator> orchestrator, std::string name,
                                                       ServiceOperation operation) {
  // Past this lookup no failure gives 404: a "not found" in the operation's own text becomes 422.
  if (!(co_await orchestrator->get_service(name))) co_return error_response(404, "Service '" + name + "' not found");
  Status done;
  switch (operation) {
    case ServiceOperation::Start: done = co_await orchestrator->start_service(name); break;
    case ServiceOperation::Stop: done = co_await orchestrator->stop_service(name); break;
    // One call, not a stop and a start made here, so another request's operation cannot come
    // between the two.
    case ServiceOperation::Restart: done = co_await orchestrator->restart_service(name); break;
  }
  if (done) co_return empty_response(204);
  co_return classify_failure(name, operation, done.error().to_string());
}

}  // namespace corvane::api
