/*
 * Handles the manifest routes: each handler awaits the ApiOrchestrator and turns its Result into a
 * response. The three set handlers first read and check the body and return early on a fault, so
 * the orchestrator is reached only by a request that passed. Reading a whole manifest and writing
 * the answers go through on_work_pool, while the small path and URL bodies are decoded in place.
 * Manifests are written by manifest_text, on the single and the list routes alike.
 */
#include "api/manifest_routes.h"

#include <algorithm>

#include "api/json_body.h"
#include "api/manifest_requests.h"
#include "api/work_pool.h"
#include "manifest/unread_keys.h"
#include "orchestrator/refresh.h"
#include "util/log.h"

namespace corvane::api {

namespace {

// Redaction works on the finished JSON text and not on chosen fields, so it covers a secret
// wherever in the manifest it stands.
std::string manifest_text(const Manifest& manifest) { return log::redact_secrets(to_json_text(manifest)); }

Response manifest_answer(int status, const Manifest& manifest) {
  return json_text_response(status, manifest_text(manifest));
}

// The answer of a set road: 200 (or `success`) with the applied copy, else 400 "{prefix}{error}".
Response set_answer(const Result<Manifest>& set, std::string_view prefix, int success = 200) {
  if (!set) return error_response(400, std::string(prefix) + set.error().to_string());
  return manifest_answer(success, *set);
}

std::expected<Manifest, BodyFault> decode_manifest(const doc::Node& node) {
  // The collector is not passed to read_manifest, so it has to exist before that call and stay in
  // scope until keys() is taken. A refused manifest returns earlier and logs no unread keys.
  UnreadKeys unread;
  auto manifest = read_manifest(node, doc::Flavor::Json);
  if (!manifest) return std::unexpected(BodyFault{manifest.error().to_string()});
  warn_unread_keys(unread.keys());
  return std::move(*manifest);
}

bool has_version(const std::vector<Manifest>& history, const std::string& version) {
  // Entries without an applied_at are passed over, as in list_manifests, so a version that the
  // history route does not show counts as new.
  return std::ranges::any_of(history, [&](const Manifest& m) { return m.applied_at && m.version == version; });
}

}  // namespace

boost::asio::awaitable<Response> get_manifest(std::shared_ptr<ApiOrchestrator> orchestrator) {
  const Result<std::optional<Manifest>> latest = co_await orchestrator->latest_manifest();
  if (!latest) co_return error_response(500, "Failed to get manifest: " + latest.error().to_string());
  // There are two layers to test: the Result for a failed read, then the optional for an empty
  // history. The double dereference below needs both to hold a value.
  if (!*latest) co_return error_response(404, "No manifest available");
  // The lambda refers to latest in this coroutine's frame, so the work has to be awaited here and
  // not handed on.
  co_return co_await on_work_pool([&] { return manifest_answer(200, **latest); });
}

boost::asio::awaitable<Response> list_manifests(std::shared_ptr<ApiOrchestrator> orchestrator) {
  const Result<std::vector<Manifest>> history = co_await orchestrator->manifest_history();
  if (!history) co_return error_response(500, "Failed to list manifests: " + history.error().to_string());
  co_return co_await on_work_pool([&] {
    std::string data;
    std::size_t total = 0;
    for (const Manifest& m : *history) {
      if (!m.applied_at) continue;
      // total counts only the entries written, so it agrees with data. Its value before the
      // increment decides the comma: with the first entry skipped, the second still sees 0 and
      // gets none.
      if (total++ > 0) data += ',';
      data += manifest_text(m);
    }
    return json_text_response(200, "{\"data\":[" + data + "],\"total\":" + std::to_string(total) + "}");
  });
}

boost::asio::awaitable<Response> set_manifest(std::shared_ptr<ApiOrchestrator> orchestrator, Request request) {
  auto body = co_await on_work_pool([&] { return read_json_bad_request<Manifest>(request, decode_manifest); });
  if (!body) co_return std::move(body.error());
  body->source.reset();
  // The history has to be read before the set, which stores the version itself: asked afterwards,
  // even a new version would be found and answered 200. is_new must also be worked out before body
  // is moved from. A failed read does not stop the set.
  const Result<std::vector<Manifest>> history = co_await orchestrator->manifest_history();
  const bool is_new = !history || !has_version(*history, body->version);
  const Result<Manifest> set = co_await orchestrator->set_manifest(std::move(*body));
  co_return co_await on_work_pool([&] { return set_answer(set, "Failed to set manifest: ", is_new ? 201 : 200); });
}

boost::asio::awaitable<Response> set_manifest_from_file(std::shared_ptr<ApiOrchestrator> orchestrator,
                                                        Request request) {
  auto body = read_json_bad_request<SetManifestFromFileRequest>(request, decode_file_request);
  if (!body) co_return std::move(body.error());
  // This looks for the two characters anywhere, so a name such as "a..b" is refused too.
  if (body->path.find("..") != std::string::npos) co_return error_response(400, "Path traversal is not allowed");
  if (!body->path.starts_with("/")) co_return error_response(400, "Only absolute paths are allowed");
  const Result<Manifest> set = co_await orchestrator->set_manifest_from_file(std::move(body->path));
  co_return co_await on_work_pool([&] { return set_answer(set, "Failed to set manifest from file: "); });
}

boost::asio::awaitable<Response> set_manifest_from_url(std::shared_ptr<ApiOrchestrator> orchestrator, Request request) {
  auto body = read_json_bad_request<SetManifestFromUrlRequest>(request, decode_url_request);
  if (!body) co_return std::move(body.error());
  if (!is_url_source(body->url)) co_return error_response(400, "Only HTTP/HTTPS URLs are allowed");
  const Result<Manifest> set = co_await orchestrator->set_manifest_from_url(std::move(body->url));
  co_return co_await on_work_pool([&] { return set_answer(set, "Failed to set manifest from URL: "); });
}

boost::asio::awaitable<Response> refresh_manifest(std::shared_ptr<ApiOrchestrator> orchestrator) {
  const Result<Manifest> refreshed = co_await orchestrator->refresh_manifest();
  if (!refreshed) co_return error_response(500, "Failed to refresh manifest: " + refreshed.error().to_string());
  co_return co_await on_work_pool([&] { return manifest_answer(200, *refreshed); });
}

// Each lambda holds its own shared_ptr, which keeps the orchestrator alive as long as the route is
// registered. The handlers take the pointer and the request by value, because a coroutine keeps
// by-value parameters in its frame, while a reference could outlive the call that started it.
void add_manifest_routes(Router& router, const std::shared_ptr<ApiOrchestrator>& orchestrator) {
  router.add("GET", "/api/manifest", [orchestrator](RouteRequest) { return get_manifest(orchestrator); });
  router.add("POST", "/api/manifest",
             [orchestrator](RouteRequest call) { return set_manifest(orchestrator, std::move(call.request)); });
  router.add("GET", "/api/manifest/history", [orchestrator](RouteRequest) { return list_manifests(orchestrator); });
  router.add("POST", "/api/manifest/file", [orchestrator](RouteRequest call) {
    return set_manifest_from_file(orchestrator, std::move(call.request));
  });
  router.add("POST", "/api/manifest/url", [orchestrator](RouteRequest call) {
    return set_manifest_from_url(orchestrator, std::move(call.request));
  });
  router.add("POST", "/api/manifest/refresh", [orchestrator](RouteRequest) { return refresh_manifest(orchestrator); });
}

}  // namespace corvane::api
