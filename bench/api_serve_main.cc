// Serves the control API over a real Orchestrator on 127.0.0.1 for bench/api_wrk.sh, until stdin
// closes or a signal arrives:
//   api_serve_main <port> [api_key]
// Environment: SERVICES (default 50), RECONCILE_INTERVAL (default "1s"), HELLO_SERVICE (the example
// binary service; default ../examples/hello-service beside this program).
//
// The orchestrator runs in a temporary data and cache directory with SERVICES binary services, each
// the example hello-service listening on a port of its own, whose unpacked tree is put in place so
// that nothing is downloaded; the reconciliation loop starts them and goes on running, checking
// their health over HTTP. Once every service shows "Running" the driver prints "ready" on stdout.
// GET /bench/services-written answers the page GET /api/services gave at that moment, written once
// (what the server and its layers alone cost for an answer of that size).
// At the end the orchestrator is stopped (every service with it) and the directory removed.
#include <boost/asio.hpp>

#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "api/api_routes.h"
#include "api/api_server.h"
#include "api/orchestrator_adapter.h"
#include "api/responses.h"
#include "api/service_routes.h"
#include "orchestrator/orchestrator.h"
#include "util/async/async_test_util.h"
#include "util/async/event.h"
#include "util/async/runtime.h"
#include "util/log.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace corvane;
using async::testing::block_on;

std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// A port that was free a moment ago on 127.0.0.1.
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// One manifest entry of the size a real one has: env, args, an HTTP health check, a restart policy.
// Its unpacked tree (the hello-service binary) is written into the cache now.
std::string service_entry(const fs::path& cache, const fs::path& binary, int i) {
  const std::string key = "service-" + std::to_string(i);
  const std::string text =
      "\"" + key + R"(":{"label":"Service )" + std::to_string(i) +
      R"(","description":"A service of the benchmark","source":"http://127.0.0.1:9/)" + key +
      R"(.tar.gz","type":"binary","binary":"hello-service","port":)" + std::to_string(free_port()) +
      R"(,"args":["--port","{{ServicePort}}"],"env":{"GREETING":"hello )" + std::to_string(i) +
      R"("},"shutdown_timeout":"2s","health_check":{"method":"http","endpoint":"/","interval":"10s"},)"
      R"("restart":{"mode":"limited","max_restarts":5,"delay":"1s","max_delay":"60s"}})";
  auto one = read_manifest_json(R"({"version":"x","services":{)" + text + "}}");
  const Service& service = one.value().services.at(key);
  const fs::path tree = cache / "services" / key / service.calculate_source_hash() / "extracted";
  fs::create_directories(tree);
  fs::copy_file(binary, tree / "hello-service");
  return text;
}

Manifest bench_manifest(const fs::path& cache, const fs::path& binary, int count) {
  std::string services;
  for (int i = 0; i < count; ++i) services += (i ? "," : "") + service_entry(cache, binary, i);
  return read_manifest_json(R"({"version":"bench-1","services":{)" + services + "}}").value();
}

bool all_running(const std::vector<ServiceInstance>& list, int count) {
  int running = 0;
  for (const auto& instance : list) running += instance.status.state == ServiceState::Running;
  return running == count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [api_key]\n", argv[0]);
    return 2;
  }
  log::set_min_level(log::Level::Warn);
  const int count = std::atoi(env_or("SERVICES", "50").c_str());
  std::string tmpl = (fs::temp_directory_path() / "corvane-api-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());

  async::Runtime runtime(async::Runtime::Options{4, 4});
  OrchestratorConfig config;
  config.data_dir = dir / "data";
  config.cache_dir = dir / "cache";
  config.reconcile_interval = env_or("RECONCILE_INTERVAL", "1s");
  config.manifest_refresh_interval = "0s";
  config.forced_shutdown_timeout = "5s";
  const fs::path binary =
      env_or("HELLO_SERVICE", (fs::path(argv[0]).parent_path() / "../examples/hello-service").string());
  if (!fs::exists(binary)) {
    std::fprintf(stderr, "missing %s (cmake --build <dir> --target hello-service)\n", binary.c_str());
    return 1;
  }
  const Manifest manifest = bench_manifest(config.cache_dir, binary, count);
  OrchestratorContext context{.controller =
                                  ControllerContext{.io = runtime.executor(), .blocking = runtime.blocking()}};
  Orchestrator orchestrator =
      block_on(runtime.executor(), Orchestrator::with_config(config, std::move(context))).value();
  if (auto set = block_on(runtime.executor(), orchestrator.set_manifest(manifest)); !set) {
    std::fprintf(stderr, "set_manifest: %s\n", set.error().to_string().c_str());
    return 1;
  }
  if (auto started = block_on(runtime.executor(), orchestrator.start()); !started) {
    std::fprintf(stderr, "start: %s\n", started.error().to_string().c_str());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!all_running(block_on(runtime.executor(), orchestrator.list_services()), count)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the services did not all start within 120 s\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  api::ApiServerConfig api_config;
  api_config.bind_address = {asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::atoi(argv[1]))};
  if (argc > 2) api_config.api_key = argv[2];
  api_config.enable_tracing = false;
  auto seam = std::make_shared<api::OrchestratorAdapter>(orchestrator);
  auto router = api::create_router(seam);
  api::Request list_request;
  list_request.target = "/api/services";
  auto written =
      std::make_shared<const api::Response>(block_on(runtime.executor(), api::list_services(seam, list_request)));
  router->add("GET", "/bench/services-written",
              [written](api::RouteRequest) -> asio::awaitable<api::Response> { co_return *written; });
  api::ApiServer server(api_config, std::shared_ptr<const api::Router>(router));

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
  std::printf("ready\n");
  std::fflush(stdout);
  Status status;
  asio::co_spawn(io, server.serve_with_shutdown(stop.wait()), [&](std::exception_ptr, Status ended) {
    status = std::move(ended);
    signals.cancel();
  });
  io.run();
  if (!status) std::fprintf(stderr, "API server error: %s\n", status.error().to_string().c_str());
  (void)block_on(runtime.executor(), orchestrator.stop());
  runtime.stop();
  fs::remove_all(dir);
  return status ? 0 : 1;
}
