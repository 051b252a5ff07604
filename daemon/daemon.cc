#include "daemon/daemon.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <system_error>
#include <memory>
#include <thread>

#include "api/api_server.h"
#include "api/orchestrator_adapter.h"
#include "daemon/stop_signal.h"
#include "orchestrator/hand_over.h"
#include "orchestrator/orchestrator.h"
#include "platform/port_holder_text.h"
#include "util/async/event.h"
#include "util/async/runtime.h"
#include "util/log.h"

namespace corvane::daemon {
namespace {

namespace asio = boost::asio;

// The API server running beside the orchestrator: `ended` is set when it returns, for whatever
// reason, and `wake` too, so that a server that fails wakes the daemon.
struct ApiTask {
  std::shared_ptr<api::ApiServer> server;
  async::Event shutdown;
  async::Event ended;
  std::shared_ptr<Status> result = std::make_shared<Status>();

  void spawn(const asio::any_io_executor& executor, async::Event wake) {
    auto done = [server = server, ended = ended, result = result, wake](std::exception_ptr error, Status status) {
      *result = error ? fail(CorvaneError::api("the API server ended with an exception")) : std::move(status);
      ended.set();
      wake.set();
    };
    asio::co_spawn(executor, server->serve_with_shutdown(shutdown.wait()), std::move(done));
  }
};

asio::awaitable<Result<Orchestrator>> build(const DaemonOptions& options, async::Runtime& runtime) {
  OrchestratorContext context{.controller = ControllerContext{.io = runtime.executor(), .blocking = runtime.blocking()},
                              .lan_ip = nullptr};
  auto built = co_await Orchestrator::with_config(daemon_config(options), std::move(context));
  if (!built) log::error(kDaemonTarget, "Failed to create Corvane orchestrator: {}", built.error().to_string());
  co_return built;
}

// Why the API cannot serve: a port that is taken names its holder, from the system's tables.
std::string api_failure(const DaemonOptions& options, const CorvaneError& error) {
  if (error.kind() == CorvaneError::Kind::Io && error.io_error() == std::errc::address_in_use) {
    return platform::loopback_bind_error(options.api_port, error.to_string());
  }
  return error.to_string();
}

// The services are left running for the next orchestrator: the API server ends (it holds a copy of
// the orchestrator), the orchestrator's loops end, and its last copy goes with the lock on the
// data directory; then the daemon waits for its stop, which has nothing left to stop.
asio::awaitable<int> hand_over_and_wait(Orchestrator orchestrator, std::optional<ApiTask> api,
                                        DaemonRequests requests) {
  if (api) {
    api->shutdown.set();
    co_await api->ended.wait();
    api.reset();
  }
  co_await hand_over(std::move(orchestrator));
  log::info(kDaemonTarget, "Services handed over; the daemon stops none of them and waits for its stop");
  co_await requests.stop.wait();
  log::info(kDaemonTarget, "Corvane daemon stopped");
  co_return 0;
}

asio::awaitable<int> serve(DaemonOptions options, async::Runtime& runtime, DaemonRequests requests) {
  auto orchestrator = co_await build(options, runtime);
  if (!orchestrator) co_return kStartFailedExit;

  std::optional<ApiTask> api;
  if (options.api_enabled) {
    api.emplace();
    api->server = std::make_shared<api::ApiServer>(daemon_api_config(options),
                                                   std::make_shared<api::OrchestratorAdapter>(*orchestrator));
    // Bound before the orchestrator adopts or starts anything: a daemon that cannot serve its API
    // leaves every running service as it is, for the next daemon to adopt.
    if (Status bound = api->server->bind(); !bound) {
      log::error(kDaemonTarget, "API server error: {}", api_failure(options, bound.error()));
      co_return kStartFailedExit;
    }
  }
  if (Status started = co_await orchestrator->start(); !started) {
    log::error(kDaemonTarget, "Failed to start Corvane orchestrator: {}", started.error().to_string());
    co_return kStartFailedExit;
  }
  log::info(kDaemonTarget, "Corvane daemon started (data: {}, cache: {})", orchestrator->config().data_dir.string(),
            orchestrator->config().cache_dir.string());
  if (api) api->spawn(runtime.executor(), requests.wake);
  co_await requests.wake.wait();
  const bool api_failed = api && api->ended.is_set();
  if (api_failed) {
    log::error(kDaemonTarget, "API server error: {}",
               *api->result ? std::string("it ended before the daemon stopped") : api->result->error().to_string());
  }
  if (!api_failed && !requests.stop.is_set() && requests.hand_over.is_set()) {
    co_return co_await hand_over_and_wait(std::move(*orchestrator), std::move(api), requests);
  }

  int exit_status = api_failed ? kStartFailedExit : 0;
  if (Status stopped = co_await orchestrator->stop(); !stopped) {
    log::error(kDaemonTarget, "Failed to stop Corvane orchestrator: {}", stopped.error().to_string());
    if (exit_status == 0) exit_status = 1;
  }
  if (api) {
    api->shutdown.set();
    co_await api->ended.wait();
  }
  log::info(kDaemonTarget, "Corvane daemon stopped");
  co_return exit_status;
}

}  // namespace

OrchestratorConfig daemon_config(const DaemonOptions& options) {
  OrchestratorConfig config = OrchestratorConfig::for_identifier(kAppIdentifier);
  if (options.reconcile_interval) config.reconcile_interval = *options.reconcile_interval;
  if (options.ip_check_interval) config.ip_check_interval = *options.ip_check_interval;
  if (options.manifest_refresh_interval) config.manifest_refresh_interval = *options.manifest_refresh_interval;
  return config;
}

api::ApiServerConfig daemon_api_config(const DaemonOptions& options) {
  api::ApiServerConfig config;
  config.bind_address = {boost::asio::ip::address_v4::loopback(), options.api_port};
  config.allowed_origins = options.allowed_origins;
  return config;
}

int run_daemon(const DaemonOptions& options) {
  async::Runtime runtime;
  DaemonRequests requests;
  StopSignals signals(runtime.context(), requests);
  int status = kStartFailedExit;
  try {
    status = asio::co_spawn(runtime.executor(), serve(options, runtime, requests), asio::use_future).get();
  } catch (const std::exception& e) {
    log::error(kDaemonTarget, "Corvane daemon failed: {}", e.what());
  }
  runtime.stop();  // before the signal set goes: no handler of it runs after this
  if (status == kStartFailedExit) std::this_thread::sleep_for(kFailurePause);
  return status;
}

}  // namespace corvane::daemon
