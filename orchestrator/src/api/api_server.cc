#include "api/api_server.h"

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

#include "api/api_app.h"
#include "api/api_routes.h"
#include "api/peer_check.h"
#include "http_server/http_server.h"
#include "platform/socket_table.h"
#include "util/log.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "corvane::api::server";
constexpr std::size_t kThreads = 4;

// The API's own io_context and its threads. The destructor lets the threads run out of work and
// joins them: after the server's shutdown what is left are requests still waiting for an
// orchestrator operation they started (a stop past its 408, say). Each of those ends with its
// operation, which always ends, so none is abandoned with its completion still on the way.
class ApiThreads {
 public:
  ApiThreads() : guard_(io_.get_executor()) {
    for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~ApiThreads() {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  ApiThreads(const ApiThreads&) = delete;
  ApiThreads& operator=(const ApiThreads&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// The application as one connection sees it: requests came in on the connection's port.
class AdmittedConnection : public http_server::Handler {
 public:
  AdmittedConnection(std::shared_ptr<const ApiApp> app, std::uint16_t port) : app_(std::move(app)), port_(port) {}
  asio::awaitable<Response> serve(Request request) const override {
    co_return co_await app_->serve(std::move(request), port_);
  }
  void finish_refusal(Response& response) const override { app_->finish_refusal(response); }
  std::optional<Response> refuse_before_body(const Request& head) const override {
    return app_->refuse_before_body(head, port_);
  }

 private:
  std::shared_ptr<const ApiApp> app_;
  std::uint16_t port_;
};

// A connection from another user's program: every request gets 403 with an empty body.
class RefusedConnection : public http_server::Handler {
 public:
  explicit RefusedConnection(std::shared_ptr<const ApiApp> app) : app_(std::move(app)) {}
  asio::awaitable<Response> serve(Request) const override {
    Response response = empty_response(403);
    app_->finish_refusal(response);
    co_return response;
  }
  void finish_refusal(Response& response) const override { app_->finish_refusal(response); }
  std::optional<Response> refuse_before_body(const Request&) const override {
    Response response = empty_response(403);
    app_->finish_refusal(response);
    return response;
  }

 private:
  std::shared_ptr<const ApiApp> app_;
};

// Waits for the signal; a signal that fails (say a dropped sender) counts as fired.
asio::awaitable<void> wait_for_signal(asio::awaitable<void> signal) {
  try {
    co_await std::move(signal);
  } catch (...) {
  }
}

}  // namespace

ApiServer::ApiServer(ApiServerConfig config, std::shared_ptr<ApiOrchestrator> orchestrator)
    : config_(std::move(config)), router_(create_router(std::move(orchestrator))) {}

ApiServer::ApiServer(ApiServerConfig config, std::shared_ptr<const Router> router)
    : config_(std::move(config)), router_(std::move(router)) {}

std::shared_ptr<const http_server::Handler> ApiServer::create_app() const {
  return std::make_shared<ApiApp>(config_, router_);
}

// What a bound server holds: its threads and the listener on them (destroyed first, so that its
// close runs while the threads do).
struct ApiServer::Bound {
  ApiThreads threads;
  std::shared_ptr<http_server::HttpServer> server;
};

ApiServer::~ApiServer() = default;

Status ApiServer::bind() {
  if (Status fit = check_config(config_); !fit) return fit;
  auto app = std::make_shared<const ApiApp>(config_, router_);
  auto peers = std::make_shared<const PeerCheck>(
      config_.socket_table ? config_.socket_table : std::make_shared<const platform::LinuxSocketTable>(), ::geteuid());
  auto refused = std::make_shared<const RefusedConnection>(app);
  auto bound = std::make_unique<Bound>();
  http_server::ServerOptions options{
      .log_target = std::string(kTarget),
      .name = "API server",
      .body_limit = kBodyLimit,
      .pass_oversized_bodies = true,
      .collect_bodies = true,
      .body_budget = http_server::ByteBudget::create(config_.body_budget_per_connection, config_.body_budget_total),
      .max_concurrent_streams = config_.max_concurrent_streams,
      .header_timeout = config_.header_timeout,
      .connection_limit = config_.connection_limit,
      // Answered while the cap is full: supervisors and the
      // desktop (its probe reads the status) take a probe that is
      // turned away for a hung daemon.
      .probe_paths = {"/livez", "/readyz", "/api/orchestrator/status"}};
  options.connection_handler =
      [app, peers, refused](const asio::ip::tcp::endpoint& local,
                            const asio::ip::tcp::endpoint& remote) -> std::shared_ptr<const http_server::Handler> {
    if (!peers->admits(local, remote)) return refused;
    return std::make_shared<const AdmittedConnection>(app, local.port());
  };
  auto server = http_server::HttpServer::bind(bound->threads.executor(), config_.bind_address, app, std::move(options));
  if (!server) return fail(CorvaneError::io(std::error_code(server.error().value(), std::system_category())));
  bound->server = std::move(*server);
  port_ = bound->server->port();
  bound_ = std::move(bound);
  return {};
}

asio::awaitable<Status> ApiServer::serve_with_shutdown(asio::awaitable<void> signal) {
  if (!bound_) {
    if (Status bound = bind(); !bound) co_return bound;
  }
  bound_->server->start_accepting();
  log::info(kTarget, "Starting Corvane API server on {} (IPv4/IPv6 with graceful shutdown)",
            format_endpoint(config_.bind_address));
  co_await wait_for_signal(std::move(signal));
  co_await bound_->server->shutdown(config_.drain_limit);
  bound_.reset();
  log::warn(kTarget, "API server shut down gracefully");
  co_return Status{};
}

}  // namespace corvane::api
