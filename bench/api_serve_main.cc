// Serves the control API's layers on 127.0.0.1 for bench/api_wrk.sh, until stdin closes or a
// signal arrives:
//   api_serve_main <port> [api_key]
// The probes are the real ones over an orchestrator that always runs; GET /bench/services answers a
// page of 50 service records built for each request (the size of the real records), so that the
// figures show what the server, its layers and the JSON writing cost; GET /bench/services-written
// answers the same page written once (the server and its layers alone).
#include <boost/asio.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "api/api_orchestrator.h"
#include "api/api_test_util.h"
#include "api/api_routes.h"
#include "api/api_server.h"
#include "api/responses.h"
#include "util/async/event.h"

namespace {

namespace asio = boost::asio;
using namespace corvane;

// The tests' fake (running, with no services), whose loop has just run a pass.
class RunningOrchestrator : public api::testing::FakeOrchestrator {
 public:
  asio::awaitable<std::optional<TimePoint>> last_reconciliation_at() override {
    co_return std::chrono::system_clock::now();
  }
};

nlohmann::ordered_json service(int i) {
  nlohmann::ordered_json s;
  s["name"] = "service-" + std::to_string(i);
  s["label"] = "Service " + std::to_string(i);
  s["description"] = "A service of the benchmark";
  s["source"] = "https://downloads.example/service-" + std::to_string(i) + ".tar.gz";
  s["config"] = {{"type", "binary"}, {"port", 9000 + i}, {"binary", "bin/service"},
                 {"env", {{"RUST_LOG", "info"}, {"PORT", std::to_string(9000 + i)}}}, {"args", {"--serve"}}};
  s["health_check"] = {{"method", {{"type", "http"}, {"endpoint", "/health"}}}, {"interval", "10s"}, {"timeout", "3s"}};
  s["restart"] = {{"mode", "limited"}, {"max_restarts", 5}, {"delay", "1s"}, {"max_delay", "60s"}};
  s["status"] = {{"state", "Running"}, {"pid", 40000 + i}, {"port", 9000 + i},
                 {"started_at", "2026-12-15T10:00:00Z"}, {"stopped_at", nullptr}, {"error_message", nullptr},
                 {"health", {{"status", "healthy"}, {"consecutive_failures", 0}}}};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [api_key]\n", argv[0]);
    return 2;
  }
  api::ApiServerConfig config;
  config.bind_address = {asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::atoi(argv[1]))};
  if (argc > 2) config.api_key = argv[2];
  config.enable_tracing = false;
  auto router = api::create_router(std::make_shared<RunningOrchestrator>());
  router->add("GET", "/bench/services", [](api::RouteRequest) -> asio::awaitable<api::Response> {
    api::PaginatedResponse page;
    for (int i = 0; i < 50; ++i) page.data.push_back(service(i));
    page.total = 50;
    co_return api::json_response(200, page.to_json());
  });
  // The same page written once: what the server and its layers cost for a 35 KB answer.
  auto written = std::make_shared<const api::Response>([] {
    api::PaginatedResponse page;
    for (int i = 0; i < 50; ++i) page.data.push_back(service(i));
    page.total = 50;
    return api::json_response(200, page.to_json());
  }());
  router->add("GET", "/bench/services-written", [written](api::RouteRequest) -> asio::awaitable<api::Response> {
    co_return *written;
  });
  api::ApiServer server(config, std::shared_ptr<const api::Router>(router));

  asio::io_context io;
  async::Event stop;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([stop](auto, int) { stop.set(); });
  std::thread stdin_watch([stop] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stop.set();
  });
  stdin_watch.detach();
  auto done = asio::co_spawn(io, server.serve_with_shutdown(stop.wait()), asio::use_future);
  io.run();
  auto status = done.get();
  if (!status) {
    std::fprintf(stderr, "API server error: %s\n", status.error().to_string().c_str());
    return 1;
  }
  return 0;
}
