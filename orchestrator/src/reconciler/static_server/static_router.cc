/*
 * Builds a router once from the configuration and then answers requests without changing it. A
 * request goes first to the runtime configuration route, then through the mount path to the one
 * content handler that was set up, and the layers are applied to whatever comes back. Errors in
 * the configuration surface in create, before any request is served.
 */
#include "reconciler/static_server/static_router.h"

#include <nlohmann/json.hpp>

#include "reconciler/static_server/cache_control.h"
#include "reconciler/static_server/encoding.h"
#include "reconciler/static_server/mount_path.h"
#include "reconciler/static_server/response_layers.h"
#include "util/utf8.h"

namespace corvane::static_server {

constexpr std::string_view kConfigRoute = "/config.json";

Result<std::shared_ptr<const StaticRouter>> StaticRouter::create(const RouterConfig& config) {
  auto root = ContentRoot::open(config.content_dir, config.file_cache);
  if (!root) return fail(root.error());
  std::shared_ptr<StaticRouter> router(new StaticRouter());
  // Checked before the document is built, because dump throws on strings that are not valid UTF-8.
  for (const auto& [key, value] : config.runtime_config) {
    if (!is_valid_utf8(key) || !is_valid_utf8(value)) {
      return fail(CorvaneError::service(config.service_name,
                                        "Runtime configuration entry '" + utf8_lossy(key) + "' is not valid UTF-8"));
    }
  }
  if (!config.runtime_config.empty()) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : config.runtime_config) doc[key] = value;
    router->config_json_ = doc.dump();
  }
  router->mount_path_ = mount_path_for(config.root_path);
  // Exactly one of the two handlers is set, and route relies on it when it uses directory_ without
  // a check.
  if (config.spa_mode) {
    router->spa_.emplace(*root);
  } else {
    router->directory_.emplace(*root, router->mount_path_);
  }
  return std::shared_ptr<const StaticRouter>(std::move(router));
}

Response StaticRouter::serve(const Request& request) const {
  Response response = route(request);
  apply_response_layers(request, response);
  return response;
}

bool StaticRouter::serve_may_block(const Request& request) const {
  // The single-page handler reads whole files whatever the request's headers say.
  if (spa_) return true;
  return accepts_a_coding(request.headers.find("accept-encoding"));
}

Response StaticRouter::route(const Request& request) const {
  std::string_view path = request.path();
  // Compared with the full path before the mount path is stripped, so the route stays at
  // "/config.json" even when the content is mounted under "/app".
  if (config_json_ && path == kConfigRoute) {
    if (request.method == "GET" || request.method == "HEAD") {
      Response r = text_response(200, *config_json_, "application/json");
      mark_no_cache(r);
      return r;
    }
    Response r;
    r.status = 405;
    r.headers.set("allow", "GET,HEAD");
    return r;
  }
  auto inner = strip_mount_path(mount_path_, path);
  if (!inner) return Response{404};
  if (spa_) return spa_->handle(*inner);
  return directory_->handle(request, *inner);
}

}  // namespace corvane::static_server
