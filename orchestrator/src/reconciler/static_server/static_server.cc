// A static server is the shared HTTP server core serving a StaticRouter.
#include "reconciler/static_server/static_server.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include <atomic>

#include "http_server/http_server.h"
#include "reconciler/static_server/response_layers.h"
#include "reconciler/static_server/static_router.h"
#include "util/async/runtime.h"
#include "util/log.h"

namespace corvane::static_server {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "corvane::reconciler::static_server";
// Shown as 64KB in the log line written once the server listens.
constexpr std::size_t kHeadLimit = 65536;
constexpr std::uint64_t kBodyLimit = 1 << 20;  // request bodies are read and dropped

// Servers started without an executor of their own share these four threads, so at most four of
// their blocking answers run at once. The pool is made on first use and never deleted, so no
// destructor waits for its threads at exit.
asio::any_io_executor shared_blocking_pool() {
  static auto* pool = new asio::thread_pool(4);  // lives as long as the process
  return pool->get_executor();
}

// The router as the server's handler: answers that only open and inspect files are made on the
// connection's thread, the others (whole-file reads, compression) on the blocking executor.
class StaticHandler : public http_server::Handler {
 public:
  StaticHandler(std::shared_ptr<const StaticRouter> router, asio::any_io_executor blocking)
      : router_(std::move(router)), blocking_(std::move(blocking)) {}

  // The request is taken by value so that the coroutine owns it across the suspension below.
  asio::awaitable<Response> serve(Request request) const override {
    if (!router_->serve_may_block(request)) co_return router_->serve(request);
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
    // An exception there comes back here, and the server answers 500.
    auto serve = [router = router_, request = std::move(request)] { return router->serve(request); };
    // The job holds its own reference to the router and the moved request, so it needs neither
    // this handler nor the caller's data while it runs on another thread.
    auto serving = async::run_blocking(blocking_, std::move(serve));
    co_return co_await std::move(serving);
  }

  // Gives a response that did not come from serve the same layers. An empty Request stands in, as
  // the call receives just the response.
  void finish_refusal(Response& response) const override { apply_response_layers(Request{}, response); }

 private:
  std::shared_ptr<const StaticRouter> router_;
  asio::any_io_executor blocking_;
};

}  // namespace

// What a running server holds. A StaticServer is made only after listening has succeeded, so its
// methods use the server pointer without a check.
struct StaticServer::Impl {
  std::shared_ptr<http_server::HttpServer> server;
  std::string address;  // "0.0.0.0:8080", in every log line
  std::uint16_t port = 0;
  std::atomic<bool> stopped{false};

  void stop_listening() {
    // The exchange lets the first caller through and turns the rest away, so a shutdown followed
    // by the destructor stops and logs once, even from two threads.
    if (stopped.exchange(true)) return;
    log::debug(kTarget, "Static server on {} received shutdown signal", address);
    server->stop_listening();
    log::info(kTarget, "Static server on {} shut down", address);
  }
};

// Creates the router before it binds, so a bad content directory or runtime configuration is
// reported without the port ever being opened.
Result<std::shared_ptr<StaticServer>> StaticServer::start(asio::any_io_executor io, StaticServerConfig config,
                                                          asio::any_io_executor blocking,
                                                          std::vector<asio::any_io_executor> connection_io) {
  if (!blocking) blocking = shared_blocking_pool();
  auto router = StaticRouter::create({config.service_name, config.content_dir, config.root_path, config.spa_mode,
                                      config.runtime_config, config.file_cache});
  if (!router) return fail(router.error());

  auto impl = std::make_shared<Impl>();
  impl->address = config.address + ":" + std::to_string(config.port);
  log::debug(kTarget, "Starting static server on {} serving from {}", impl->address, config.content_dir.string());
  // Takes the error of either the address parse or the listen call, so both end in the one failure
  // branch below. An address that is not IPv4 text is therefore reported as a failed bind too.
  boost::system::error_code ec;
  auto bind_address = asio::ip::make_address_v4(config.address, ec);
  if (!ec) {
    http_server::ServerOptions options{.log_target = std::string(kTarget),
                                       .name = "static server",
                                       .head_limit = kHeadLimit,
                                       .body_limit = kBodyLimit,
                                       .header_timeout = config.header_timeout,
                                       .send_timeout = config.send_timeout,
                                       .connection_limit = config.connection_limit,
                                       .blocking = blocking,
                                       .connection_io = std::move(connection_io)};
    // The executor is copied here and into the options above, since the handler and the server
    // core each need it.
    auto handler = std::make_shared<StaticHandler>(std::move(*router), blocking);
    auto server =
        http_server::HttpServer::listen(io, {bind_address, config.port}, std::move(handler), std::move(options));
    if (server) {
      impl->server = std::move(*server);
    } else {
      ec = server.error();
    }
  }
  if (ec) {
    std::string text = fmt::format("Failed to bind static server to {}: {}", impl->address, ec.message());
    log::warn(kTarget, "{}", text);
    // The caller gets the same text that was logged, tied to the service's name.
    return fail(CorvaneError::service(config.service_name, text));
  }
  impl->port = impl->server->port();
  if (config.port == 0) impl->address = config.address + ":" + std::to_string(impl->port);
  log::info(kTarget, "Static server listening on http://{} (max header size: {}KB)", impl->address, kHeadLimit / 1024);
  return std::shared_ptr<StaticServer>(new StaticServer(std::move(impl)));
}

// A destructor can't await, so it stops listening and leaves out the wait for open connections
// that shutdown offers.
StaticServer::~StaticServer() { impl_->stop_listening(); }

std::uint16_t StaticServer::port() const { return impl_->port; }

std::size_t StaticServer::connection_count() const { return impl_->server->connection_count(); }

asio::awaitable<void> StaticServer::shutdown(std::chrono::milliseconds grace) {
  // Comes first so that no new connections are taken during the grace period. After an earlier
  // stop this does nothing, and the wait below still runs.
  impl_->stop_listening();
  co_await impl_->server->shutdown(grace);
}

}  // namespace corvane::static_server
