#include "embedded/hosted_orchestrator.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "api/api_server.h"
#include "api/orchestrator_adapter.h"
#include "orchestrator/data_dir_lock.h"
#include "orchestrator/hand_over.h"
#include "orchestrator/orchestrator.h"
#include "platform/port_holder_text.h"
#include "service/port_owner.h"
#include "startup/service_mode.h"
#include "util/async/oneshot.h"
#include "util/async/runtime.h"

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

constexpr auto kFreePoll = std::chrono::milliseconds(100);
constexpr int kFreePolls = 150;

// The orchestrator's hand-over, as an operation with a value.
asio::awaitable<Unit> leave(Orchestrator orchestrator) {
  co_await hand_over(std::move(orchestrator));
  co_return Unit{};
}

// How a server's bind ended, told once, and when the server ended: both by serve() below.
struct BindOutcome {
  std::promise<std::optional<std::string>> told;  // none: listening; else the server's error
  bool said = false;
  std::promise<void> ended;
  void tell(std::optional<std::string> error) {
    if (!std::exchange(said, true)) told.set_value(std::move(error));
  }
};

// How long a fired sender waits for its server to end.
constexpr std::chrono::seconds kApiEndWait{10};

// serve_with_shutdown awaits its signal only once its address is bound, so the signal's first step
// tells that the server listens.
asio::awaitable<void> serve(std::shared_ptr<api::ApiServer> server, async::OneshotReceiver<Unit> shutdown,
                            Console& console, std::shared_ptr<BindOutcome> bound) {
  auto signal = [](async::OneshotReceiver<Unit> receiver, std::shared_ptr<BindOutcome> bound) -> asio::awaitable<void> {
    bound->tell(std::nullopt);
    co_await receiver.receive();
  };
  Status ended = co_await server->serve_with_shutdown(signal(std::move(shutdown), bound));
  server.reset();
  if (!ended && bound->said) console.err("API server error: " + ended.error().to_string());
  if (!ended) bound->tell(ended.error().to_string());
  bound->ended.set_value();
}

class HostedOrchestrator : public EmbeddedOrchestrator {
 public:
  HostedOrchestrator(std::shared_ptr<async::Runtime> runtime, Orchestrator orchestrator, Console& console,
                     std::uint16_t api_port)
      : runtime_(std::move(runtime)), orchestrator_(std::move(orchestrator)), console_(console), api_port_(api_port) {}

  std::expected<void, std::string> start() override {
    if (!orchestrator_) return std::unexpected(std::string(kHandedOver));
    return text_of(run_to_end(*runtime_, orchestrator_->start()));
  }
  std::expected<void, std::string> stop() override {
    if (!orchestrator_) return std::unexpected(std::string(kHandedOver));
    return text_of(run_to_end(*runtime_, orchestrator_->stop()));
  }

  // The lock on the data directory goes with the last copy of the orchestrator: this one, the API
  // server's (its sender was fired), and those of requests still being answered.
  std::expected<void, std::string> hand_over() override {
    if (!orchestrator_) return std::unexpected(std::string(kHandedOver));
    run_to_end(*runtime_, leave(*orchestrator_));
    const std::filesystem::path data_dir = orchestrator_->config().data_dir;
    orchestrator_.reset();
    for (int poll = 0; poll < kFreePolls; ++poll) {
      if (!DataDirLock::holder(data_dir)) return {};
      std::this_thread::sleep_for(kFreePoll);
    }
    return std::unexpected("the data directory " + data_dir.string() + " is still held");
  }

  std::expected<ApiShutdownSender, std::string> serve_api() override {
    if (!orchestrator_) return std::unexpected(std::string(kHandedOver));
    api::ApiServerConfig config;
    config.bind_address = {asio::ip::address_v4::loopback(), api_port_};
    auto server = std::make_shared<api::ApiServer>(config, std::make_shared<api::OrchestratorAdapter>(*orchestrator_));
    auto [sender, receiver] = async::make_oneshot<Unit>();
    auto bound = std::make_shared<BindOutcome>();
    std::future<std::optional<std::string>> told = bound->told.get_future();
    std::shared_future<void> ended = bound->ended.get_future().share();
    asio::co_spawn(runtime_->executor(), serve(std::move(server), std::move(receiver), console_, std::move(bound)),
                   asio::detached);
    if (std::optional<std::string> error = told.get()) {
      return std::unexpected(platform::loopback_bind_error(api_port_, *error));
    }
    auto shared = std::make_shared<async::OneshotSender<Unit>>(std::move(sender));
    return [shared, ended] {
      shared->send(Unit{});
      ended.wait_for(kApiEndWait);
    };
  }

 private:
  static constexpr std::string_view kHandedOver = "the orchestrator was handed over to the daemon";

  std::shared_ptr<async::Runtime> runtime_;
  std::optional<Orchestrator> orchestrator_;  // none once handed over
  Console& console_;
  std::uint16_t api_port_;
};

}  // namespace

std::expected<std::shared_ptr<EmbeddedOrchestrator>, std::string> HostedOrchestratorFactory::create(
    OrchestratorConfig config) {
  std::shared_ptr<async::Runtime> runtime;
  {
    std::lock_guard lock(mutex_);
    if (!runtime_) runtime_ = std::make_shared<async::Runtime>();
    runtime = runtime_;
  }
  OrchestratorContext context{
      .controller = ControllerContext{.io = runtime->executor(), .blocking = runtime->blocking()}, .lan_ip = nullptr};
  Result<Orchestrator> built = run_to_end(*runtime, Orchestrator::with_config(std::move(config), std::move(context)));
  if (!built) return std::unexpected(built.error().to_string());
  return std::make_shared<HostedOrchestrator>(std::move(runtime), std::move(*built), console_, api_port_);
}

}  // namespace corvane::desktop
