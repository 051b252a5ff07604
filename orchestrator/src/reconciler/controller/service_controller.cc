/*
 * Sets up the controller's shared state and passes port checks, process stops and port waits on to
 * the platform functions, using the process environment held in its context. A stop also carries
 * an identity built from the service's directories and, where given, its recorded start, which
 * tells the service's own process from another with the same PID.
 */
#include "reconciler/controller/service_controller.h"

#include <unistd.h>

#include <system_error>

#include "platform/own_executable.h"
#include "platform/stop.h"

namespace corvane {
namespace {

// Runs before the context is stored in its const member, so the methods below can dereference
// process_env without a null check.
ControllerContext with_defaults(ControllerContext context) {
  if (!context.process_env) context.process_env = std::make_shared<platform::LinuxProcessEnv>();
  if (context.log_relay_program.empty()) context.log_relay_program = default_log_relay_program();
  return context;
}

}  // namespace

ServiceController::ServiceController(std::shared_ptr<InstanceStore> store, std::filesystem::path data_dir,
                                     std::filesystem::path cache_dir, ControllerContext context)
    : data_dir_(std::move(data_dir)),
      cache_dir_(std::move(cache_dir)),
      store_(std::move(store)),
      static_servers_(std::make_shared<StaticServerMap>()),
      downloads_(std::make_shared<DownloadMap>()),
      context_(with_defaults(std::move(context))) {}

Result<std::optional<std::uint32_t>> ServiceController::check_port_ownership(std::uint16_t port) const {
  return platform::check_port_ownership(context_.process_env->socket_table(), port);
}

boost::asio::awaitable<Status> ServiceController::stop_process(std::string service, std::uint32_t pid, Duration grace,
                                                               const ProcessInfo* recorded) {
  platform::StopRequest request;
  request.service = std::move(service);
  request.pid = pid;
  request.grace = grace;
  // Reads request.service, as the parameter was moved from above. The coroutine body starts only
  // when awaited, so `recorded` must stay valid until then.
  request.own = own_identity(request.service, recorded);
  co_return co_await platform::stop_process(*context_.process_env, std::move(request));
}

platform::OwnIdentity ServiceController::own_identity(std::string_view name, const ProcessInfo* recorded) const {
  platform::OwnIdentity own{data_dir_ / "services" / name, cache_dir_ / "services" / name, std::nullopt};
  // Without a record both start fields stay empty and only the two directories identify the
  // process.
  if (recorded) {
    own.started_at = recorded->started_at;
    own.kernel_start = recorded_kernel_start(*recorded);
  }
  return own;
}

std::optional<platform::KernelStart> recorded_kernel_start(const ProcessInfo& process) {
  // Without ticks there is no kernel start at all; ticks without a boot id still give one, with an
  // empty id.
  if (!process.start_ticks) return std::nullopt;
  return platform::KernelStart{*process.start_ticks, process.boot_id.value_or("")};
}

boost::asio::awaitable<Status> ServiceController::wait_for_port_release(std::uint16_t port, Duration limit) {
  co_return co_await platform::wait_for_port_release(*context_.process_env, port, limit);
}

std::filesystem::path default_log_relay_program() {
  if (auto self = platform::own_executable()) {
    std::error_code ec;
    auto beside = self->parent_path() / "corvane-log-relay";
    // With the error code, a failed lookup counts as absent instead of throwing, and the fallbacks
    // below apply.
    if (std::filesystem::exists(beside, ec)) return beside;
  }
#ifdef CORVANE_BUILD_LOG_RELAY
  return CORVANE_BUILD_LOG_RELAY;
#else
  return "corvane-log-relay";
#endif
}

}  // namespace corvane
