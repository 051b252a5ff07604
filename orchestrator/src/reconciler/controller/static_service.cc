// spawn_static_server: a StaticServer and the listener task that shuts it down on its signal.
#include <memory>

#include "reconciler/controller/static_service.h"
#include "reconciler/static_server/static_server.h"

namespace corvane {
namespace {

// Owns the server until the shutdown signal (a value, or the sender dropped), then shuts it down
// within the grace period. The server logs its shutdown signal and its end itself.
boost::asio::awaitable<void> serve_until_shutdown(std::shared_ptr<static_server::StaticServer> server,
                                                  async::OneshotReceiver<std::monostate> shutdown,
                                                  std::chrono::milliseconds grace) {
  (void)co_await shutdown.receive();
  co_await server->shutdown(grace);
}

}  // namespace

Result<StaticServerHandle> spawn_static_server(boost::asio::any_io_executor io, StaticServerRequest request) {
  static_server::StaticServerConfig config;
  config.service_name = std::move(request.service_name);
  config.port = request.port;
  config.address = std::move(request.address);
  config.content_dir = std::move(request.content_dir);
  config.root_path = std::move(request.root_path);
  config.spa_mode = request.spa_mode;
  config.runtime_config = std::move(request.runtime_config);
  auto server = static_server::StaticServer::start(io, std::move(config));
  if (!server) return fail(server.error());

  auto [sender, receiver] = async::make_oneshot<std::monostate>();
  auto listener =
      async::spawn(io, serve_until_shutdown(std::move(*server), std::move(receiver), request.shutdown_grace));
  return StaticServerHandle{std::move(sender), std::move(listener)};
}

}  // namespace corvane
