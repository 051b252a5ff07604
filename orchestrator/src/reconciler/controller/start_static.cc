// start_static: serves a static service's unpacked files with a file server of its own.
#include "reconciler/controller/service_controller.h"
#include "util/log.h"

namespace corvane {

// Gets the unpacked content first, then starts a file server over it and stores the server's
// handle under the service's name. A failed download or bind returns its own error and leaves the
// map untouched. The coroutine keeps references into `service` across its suspension, so the
// caller must keep that object alive until it ends.
boost::asio::awaitable<Result<StaticInfo>> ServiceController::start_static(const Service& service) {
  const std::string& name = service.name;
  const ServiceConfig::Static* config = service.config.static_config();
  if (!config) co_return fail(CorvaneError::service(name, "Not a static service"));
  auto content = co_await download_and_extract(service);
  if (!content) co_return fail(content.error());

  log::info(kControllerTarget, "Starting static HTTP server for '{}' on port {} at path '{}'", name, config->port,
            config->root_path);
  StaticServerRequest request;
  request.service_name = name;
  request.content_dir = *content;
  request.port = config->port;
  request.root_path = config->root_path;
  request.spa_mode = config->spa_mode;
  request.runtime_config = config->runtime_config;
  request.shutdown_grace = context_.static_shutdown_grace;
  auto handle = spawn_static_server(context_.io, std::move(request));
  if (!handle) co_return fail(handle.error());
  // Replaces an earlier entry of this name; dropping that handle shuts its server down.
  static_servers_->insert(name, std::move(*handle));

  log::info(kControllerTarget, "Static service '{}' started successfully on port {}", name, config->port);
  co_return StaticInfo{config->port, *content, config->root_path, now_utc()};
}

}  // namespace corvane
