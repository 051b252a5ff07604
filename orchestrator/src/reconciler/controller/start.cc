// start: the port check, the type's start, the fresh marker and its save.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <limits>

#include "reconciler/controller/service_controller.h"
#include "util/log.h"

namespace corvane {
namespace {

// The delay before the first health check; zero when its text does not parse.
Duration first_check_delay(const HealthCheckConfig& check) {
  auto delay = check.delay_duration();
  if (!delay || *delay < Duration::zero()) return Duration::zero();
  return *delay;
}

InstanceMarker fresh_marker(const Service& service, std::optional<ProcessInfo> process,
                            std::optional<StaticInfo> static_info) {
  const Timestamp now = now_utc();
  InstanceMarker marker;
  marker.service_name = service.name;
  marker.service_type = std::string(to_string(service.config.service_type()));
  marker.service_runtime_hash = service.calculate_runtime_hash();
  marker.process = std::move(process);
  marker.static_info = std::move(static_info);
  marker.health.next_check = later_by(now, first_check_delay(service.health_check));
  marker.created_at = now;
  marker.updated_at = now;
  return marker;
}

// The owner of `port` among the markers, under the name by which the store holds each one.
std::optional<std::string> marker_owner(const MarkerMap& markers, std::uint16_t port) {
  std::optional<std::string> owner;
  for (const auto& [name, marker] : markers) {
    std::optional<std::uint16_t> claimed;
    if (marker.service_type == "binary" && marker.process) claimed = marker.process->port;
    if (marker.service_type == "static" && marker.static_info) claimed = marker.static_info->port;
    if (claimed == port) owner = name;
  }
  return owner;
}

// Binds a TCP listener to 0.0.0.0:{port} with address reuse on, and closes it at once.
bool can_bind(boost::asio::any_io_executor io, std::uint16_t port) {
  namespace ip = boost::asio::ip;
  ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const ip::tcp::endpoint endpoint(ip::address_v4::any(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return !ec;
}

// Ends what start_binary or start_static started: the process group, or the file server.
boost::asio::awaitable<Status> undo_start(ServiceController& controller, const Service& service,
                                          const std::optional<ProcessInfo>& process) {
  if (process) {
    co_return co_await controller.stop_process(service.name, process->pid,
                                               service.shutdown_timeout_duration(), process->started_at);
  }
  co_await controller.shut_down_static_server(service.name);
  co_return Status{};
}

}  // namespace

boost::asio::awaitable<Status> ServiceController::check_port(const Service& service, std::uint16_t port) {
  if (can_bind(context_.io, port)) {
    log::debug(kControllerTarget, "Port {} is available", port);
    co_return Status{};
  }
  // (lambda and awaitable kept in locals: g++ 12 mishandles such temporaries in a co_await)
  auto load = [store = store_] { return store->load_all_internal(true); };
  auto loading = async::run_blocking(context_.blocking, std::move(load));
  auto markers = co_await std::move(loading);
  if (!markers) co_return fail(markers.error());
  if (auto owner = marker_owner(**markers, port)) {
    co_return fail(CorvaneError::service(
        service.name, fmt::format("Port {} is already in use by service '{}'", port, *owner)));
  }
  co_return fail(CorvaneError::service(
      service.name, fmt::format("Port {} is already in use by an unknown process", port)));
}

boost::asio::awaitable<Result<ServiceInstance>> ServiceController::start(const Service& service) {
  const std::string& name = service.name;
  log::info(kControllerTarget, "Starting service: {}", name);
  const std::optional<std::uint16_t> port = definition_port(service);
  if (port) {
    Status free = co_await check_port(service, *port);
    if (!free) co_return fail(free.error());
  }

  std::optional<ProcessInfo> process;
  std::optional<StaticInfo> static_info;
  if (service.config.static_config()) {
    auto started = co_await start_static(service);
    if (!started) co_return fail(started.error());
    static_info = std::move(*started);
  } else {
    auto started = co_await start_binary(service);
    if (!started) co_return fail(started.error());
    process = std::move(*started);
  }

  InstanceMarker marker = fresh_marker(service, process, static_info);
  auto save = [store = store_, marker = std::move(marker)] { return store->save(marker); };
  auto saving = async::run_blocking(context_.blocking, std::move(save));
  Status saved = co_await std::move(saving);
  if (!saved) {
    // Without its marker nothing would know of what was just started: it would hold its port
    // unclaimed, so it is ended before the error is handed on.
    Status stopped = co_await undo_start(*this, service, process);
    if (!stopped) {
      log::warn(kControllerTarget, "Failed to stop service '{}' after its marker was not saved: {}", name,
                stopped.error().to_string());
    }
    co_return fail(saved.error());
  }

  ServiceStatus status;
  if (process) {
    status = ServiceStatus::from_process_info(*process, process->port);
  } else {
    status.state = ServiceState::Running;
    status.port = static_info->port;
    status.started_at = static_info->mounted_at;
  }
  log::info(kControllerTarget, "Service '{}' started successfully", name);
  co_return ServiceInstance{service, std::move(status)};
}

}  // namespace corvane
