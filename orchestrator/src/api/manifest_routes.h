// The handlers of the manifest routes. They read the history (the platform-resolved copies, before
// overrides and templates), never the rendered copy the reconciler runs, and answer manifests as
// compact Manifest JSON with the per-process secret written as "***".
//
//   GET  /api/manifest          200 the newest history entry; 404 "No manifest available";
//                               500 "Failed to get manifest: {error}"
//   GET  /api/manifest/history  200 {"data": entries with an applied_at, newest first, "total": n};
//                               500 "Failed to list manifests: {error}"
//   POST /api/manifest          the bare Manifest JSON (JsonBadRequest); a "source" in it is
//                               dropped, since this road has none. 201 when no history entry has
//                               its version (also when the history cannot be read), else 200;
//                               400 "Failed to set manifest: {error}" (validation included)
//   POST /api/manifest/file     {"path"}: 400 "Path traversal is not allowed" for any "..", then
//                               400 "Only absolute paths are allowed"; 200, or 400
//                               "Failed to set manifest from file: {error}"
//   POST /api/manifest/url      {"url"}: 400 "Only HTTP/HTTPS URLs are allowed" unless it begins
//                               with exactly "http://" or "https://"; 200, or 400
//                               "Failed to set manifest from URL: {error}" (the fetch has its own
//                               3 s limit, inside the API's request time-out)
//   POST /api/manifest/refresh  200, or 500 "Failed to refresh manifest: {error}"
// Every POST that is answered with an error has changed neither the history nor the running
// manifest.
#pragma once

#include <memory>

#include "api/api_orchestrator.h"
#include "api/responses.h"
#include "api/router.h"

namespace corvane::api {

boost::asio::awaitable<Response> get_manifest(std::shared_ptr<ApiOrchestrator> orchestrator);
boost::asio::awaitable<Response> list_manifests(std::shared_ptr<ApiOrchestrator> orchestrator);
boost::asio::awaitable<Response> set_manifest(std::shared_ptr<ApiOrchestrator> orchestrator, Request request);
boost::asio::awaitable<Response> set_manifest_from_file(std::shared_ptr<ApiOrchestrator> orchestrator, Request request);
boost::asio::awaitable<Response> set_manifest_from_url(std::shared_ptr<ApiOrchestrator> orchestrator, Request request);
boost::asio::awaitable<Response> refresh_manifest(std::shared_ptr<ApiOrchestrator> orchestrator);

// Registers the six routes above.
void add_manifest_routes(Router& router, const std::shared_ptr<ApiOrchestrator>& orchestrator);

}  // namespace corvane::api
