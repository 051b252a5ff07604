// A control API server on 127.0.0.1 (any free port) with a fake orchestrator, for tests: it runs
// serve_with_shutdown on a thread of its own until stop().
#pragma once

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "api/api_orchestrator.h"
#include "api/api_server.h"
#include "http_server/test_client.h"
#include "util/async/event.h"

namespace corvane::api::testing {

using http_server::testing::Connection;
using http_server::testing::RawResponse;

class FakeOrchestrator : public ApiOrchestrator {
 public:
  boost::asio::awaitable<bool> is_running() override { co_return running.load(); }
  boost::asio::awaitable<bool> reconciler_is_running() override { co_return loop_running.load(); }
  boost::asio::awaitable<std::optional<TimePoint>> last_reconciliation_at() override {
    std::lock_guard lock(mu);
    co_return last_pass;
  }
  boost::asio::awaitable<std::vector<ServiceInstance>> list_services() override {
    co_return std::vector<ServiceInstance>{};
  }
  boost::asio::awaitable<std::optional<ServiceInstance>> get_service(std::string) override { co_return std::nullopt; }
  boost::asio::awaitable<Status> start_service(std::string) override { co_return Status{}; }
  boost::asio::awaitable<Status> stop_service(std::string) override { co_return Status{}; }
  boost::asio::awaitable<Status> restart_service(std::string) override { co_return Status{}; }

  boost::asio::awaitable<Result<std::optional<Manifest>>> latest_manifest() override { co_return std::nullopt; }
  boost::asio::awaitable<Result<std::vector<Manifest>>> manifest_history() override {
    co_return std::vector<Manifest>{};
  }
  boost::asio::awaitable<Result<Manifest>> set_manifest(Manifest manifest) override { co_return manifest; }
  boost::asio::awaitable<Result<Manifest>> set_manifest_from_file(std::string) override { co_return no_manifest(); }
  boost::asio::awaitable<Result<Manifest>> set_manifest_from_url(std::string) override { co_return no_manifest(); }
  boost::asio::awaitable<Result<Manifest>> refresh_manifest() override { co_return no_manifest(); }
  boost::asio::awaitable<OrchestratorStatus> get_status() override { co_return OrchestratorStatus{}; }
  boost::asio::awaitable<Status> run_operation(OrchestratorOperation) override { co_return Status{}; }
  static Result<Manifest> no_manifest() { return fail(CorvaneError::config("No manifest currently loaded")); }
  void set_last_pass(std::optional<TimePoint> t) {
    std::lock_guard lock(mu);
    last_pass = t;
  }

  std::atomic<bool> running{true};
  std::atomic<bool> loop_running{true};
  std::mutex mu;
  std::optional<TimePoint> last_pass;

  // --- Health checks, logs and service overrides: nothing to check, no logs, nothing stored ------
  boost::asio::awaitable<Result<HealthInfo>> check_health_service(std::string name) override {
    co_return fail(CorvaneError::service_not_found(name));
  }
  boost::asio::awaitable<Result<std::vector<LogEntry>>> list_service_logs(std::string, std::uint64_t) override {
    co_return fail(CorvaneError::manifest("No manifest loaded"));
  }
  boost::asio::awaitable<Result<std::optional<std::shared_ptr<const std::string>>>> get_service_overrides_json()
      override {
    co_return std::optional<std::shared_ptr<const std::string>>{};
  }
  boost::asio::awaitable<Result<OverridesChange>> set_service_overrides(ServiceOverrides) override {
    co_return OverridesChange{};
  }
  boost::asio::awaitable<Status> clear_service_overrides() override { co_return Status{}; }
};

inline ApiServerConfig loopback_config() {
  ApiServerConfig config;
  config.bind_address = {boost::asio::ip::address_v4::loopback(), 0};
  return config;
}

class TestApi {
 public:
  template <class Source>
  explicit TestApi(ApiServerConfig config, Source source) : server_(std::move(config), std::move(source)) {
    done_ = boost::asio::co_spawn(io_, server_.serve_with_shutdown(stop_.wait()), boost::asio::use_future);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TestApi() {
    if (!stopped_) stop();
  }

  // The bound port, once bound (0 when the start failed).
  std::uint16_t port() {
    for (int i = 0; i < 1000 && server_.port() == 0; ++i) {
      if (done_.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
    }
    return server_.port();
  }
  // Fires the signal and waits for the server's end; gives its result.
  Status stop() {
    stopped_ = true;
    stop_.set();
    Status status = done_.get();
    guard_.reset();
    thread_.join();
    return status;
  }
  // The result of a server that ended by itself (a failed start).
  Status ended() { return stop(); }

  // How long a request waits for its answer: the API's own request limit, so that a large answer
  // built on a busy machine is read, not taken for a missing one.
  static constexpr int kRequestWaitMs = 30'000;

  // One request on a fresh connection: "{method} {target} HTTP/1.1", Host 127.0.0.1, the extra
  // header lines, the body (with its Content-Length) and Connection: close.
  RawResponse request(std::string_view method, std::string_view target, std::string_view headers = {},
                      std::string_view body = {}) {
    Connection c(port(), kRequestWaitMs);
    std::string req =
        std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers);
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "Connection: close\r\n\r\n";
    req += body;
    c.send(req);
    return c.read_response(method == "HEAD");
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
  async::Event stop_;
  ApiServer server_;
  std::future<Status> done_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace corvane::api::testing
