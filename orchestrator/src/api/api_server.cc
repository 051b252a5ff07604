#include "api/api_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

#include "api/api_app.h"
#include "api/api_routes.h"
#include "http_server/http_server.h"
#include "util/log.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "corvane::api::server";
constexpr std::size_t kThreads = 2;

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

asio::awaitable<Status> ApiServer::serve_with_shutdown(asio::awaitable<void> signal) {
  if (config_.api_key && config_.api_key->empty()) co_return fail(CorvaneError::config("API key must not be empty"));
  auto app = create_app();
  ApiThreads threads;
  http_server::ServerOptions options{.log_target = std::string(kTarget),
                                     .name = "API server",
                                     .body_limit = kBodyLimit,
                                     .pass_oversized_bodies = true,
                                     .collect_bodies = true,
                                     .header_timeout = config_.header_timeout,
                                     .connection_limit = config_.connection_limit};
  auto server = http_server::HttpServer::listen(threads.executor(), config_.bind_address, app, std::move(options));
  if (!server) co_return fail(CorvaneError::io(std::error_code(server.error().value(), std::system_category())));
  port_ = (*server)->port();
  log::info(kTarget, "Starting Corvane API server on {} (IPv4/IPv6 with graceful shutdown)",
            format_endpoint(config_.bind_address));
  co_await wait_for_signal(std::move(signal));
  co_await (*server)->shutdown(config_.drain_limit);
  server->reset();
  log::warn(kTarget, "API server shut down gracefully");
  co_return Status{};
}

}  // namespace corvane::api
