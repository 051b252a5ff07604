#include "embedded/hosted_orchestrator.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>

#include "api/api_server.h"
#include "api/orchestrator_adapter.h"
#include "orchestrator/orchestrator.h"
#include "startup/service_mode.h"
#include "util/async/oneshot.h"
#include "util/async/runtime.h"

// g++ 12 reports Asio's coroutine-frame allocator (aligned_new / aligned_delete, a matched pair)
// as mismatched once it inlines both into this file's coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace corvane::desktop {

namespace {

namespace asio = boost::asio;

// Runs `operation` on the run time and waits for its end. (A future's value must be default
// constructible, hence the optional.)
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> operation) {
  co_return co_await std::move(operation);
}

template <class T>
T run_to_end(async::Runtime& runtime, asio::awaitable<T> operation) {
  return *asio::co_spawn(runtime.executor(), optional_of(std::move(operation)), asio::use_future).get();
}

std::expected<void, std::string> text_of(const Status& status) {
  if (status) return {};
  return std::unexpected(status.error().to_string());
}

struct Unit {};

asio::awaitable<void> serve(std::shared_ptr<api::ApiServer> server, async::OneshotReceiver<Unit> shutdown, Console& console) {
  auto signal = [](async::OneshotReceiver<Unit> receiver) -> asio::awaitable<void> { co_await receiver.receive(); };
  Status ended = co_await server->serve_with_shutdown(signal(std::move(shutdown)));
  if (!ended) console.err("API server error: " + ended.error().to_string());
}

class HostedOrchestrator : public EmbeddedOrchestrator {
 public:
  HostedOrchestrator(std::shared_ptr<async::Runtime> runtime, Orchestrator orchestrator, Console& console)
      : runtime_(std::move(runtime)), orchestrator_(std::move(orchestrator)), console_(console) {}

  std::expected<void, std::string> start() override { return text_of(run_to_end(*runtime_, orchestrator_.start())); }
  std::expected<void, std::string> stop() override { return text_of(run_to_end(*runtime_, orchestrator_.stop())); }

  ApiShutdownSender serve_api() override {
    api::ApiServerConfig config;
    config.bind_address = {asio::ip::address_v4::loopback(), kEmbeddedApiPort};
    auto server = std::make_shared<api::ApiServer>(config, std::make_shared<api::OrchestratorAdapter>(orchestrator_));
    auto [sender, receiver] = async::make_oneshot<Unit>();
    asio::co_spawn(runtime_->executor(), serve(std::move(server), std::move(receiver), console_), asio::detached);
    auto shared = std::make_shared<async::OneshotSender<Unit>>(std::move(sender));
    return [shared] { shared->send(Unit{}); };
  }

 private:
  std::shared_ptr<async::Runtime> runtime_;
  Orchestrator orchestrator_;
  Console& console_;
};

}  // namespace

std::expected<std::shared_ptr<EmbeddedOrchestrator>, std::string> HostedOrchestratorFactory::create(OrchestratorConfig config) {
  std::shared_ptr<async::Runtime> runtime;
  {
    std::lock_guard lock(mutex_);
    if (!runtime_) runtime_ = std::make_shared<async::Runtime>();
    runtime = runtime_;
  }
  OrchestratorContext context{.controller = ControllerContext{.io = runtime->executor(), .blocking = runtime->blocking()},
                              .lan_ip = nullptr};
  Result<Orchestrator> built = run_to_end(*runtime, Orchestrator::with_config(std::move(config), std::move(context)));
  if (!built) return std::unexpected(built.error().to_string());
  return std::make_shared<HostedOrchestrator>(std::move(runtime), std::move(*built), console_);
}

}  // namespace corvane::desktop
