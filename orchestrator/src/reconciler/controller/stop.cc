/*
 * Ends the running instance of a service, from its saved marker when there is one, else from
 * whoever holds its configured port. `stop` loads the marker and picks one of two paths: a process
 * goes to `stop_process`, while a file server is taken out of the controller's static server map
 * and signalled. Both paths then wait for the port, if there is one, to come free. The marker is
 * deleted last, so a stop that fails earlier leaves the record for a retry. Errors come back as a
 * Status, except those of a file server's shutdown, which are only logged.
 */
#include "reconciler/controller/service_controller.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "platform/process_identity.h"
#include "util/async/runtime.h"
#include "util/log.h"
#include "util/path_name.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = kControllerTarget;

// The port that the marker records for what it records.
std::optional<std::uint16_t> recorded_port(const InstanceMarker& marker) {
  // A recorded process decides alone: if it has no port the result is empty, and `static_info` is
  // not consulted. `stop_with_marker` branches in the same order, so the port belongs to what it
  // ends.
  if (marker.process) return marker.process->port;
  if (marker.static_info) return marker.static_info->port;
  return std::nullopt;
}

// The forced timeout can shorten the service's own but not lengthen it: 10s with 2s forced gives
// 2s, 5s with 30s forced stays 5s.
Duration effective_timeout(const Service& service, Duration forced) {
  return std::min(service.shutdown_timeout_duration(), forced);
}

// Sends the server its shutdown signal and waits up to kStaticShutdownWait for its task. Every
// outcome is logged only; a task that has not ended by then runs on by itself.
asio::awaitable<void> shut_down(std::string name, StaticServerHandle handle) {
  // Read before the send: a server that obeys quickly could finish in between and would then be
  // reported as already gone.
  const bool already_ended = !handle.listener.valid() || handle.listener.is_finished();
  const bool sent = handle.shutdown.send(std::monostate{});
  // This is a warning and not an exit. The task is still awaited below, so one that was signalled
  // earlier is given its time to end.
  if (already_ended || !sent) {
    log::warn(kTarget,
              "Failed to send shutdown signal to static server '{}' (server may have already "
              "exited)",
              name);
  }
  if (!handle.listener.valid()) co_return;
  constexpr Duration wait = ServiceController::kStaticShutdownWait;
  try {
    // False means that the wait ran out. An exception that ended the task comes out of this await
    // and is logged below, so a broken server does not keep the caller from checking the port.
    bool ended = co_await handle.listener.wait_for(wait);
    if (ended) {
      log::debug(kTarget, "Static server '{}' shut down cleanly", name);
    } else {
      log::warn(kTarget, "Static server '{}' shutdown timed out after {}", name, format_duration_short(wait));
    }
  } catch (const std::exception& e) {
    log::warn(kTarget, "Static server '{}' task panicked: {}", name, e.what());
  } catch (...) {
    log::warn(kTarget, "Static server '{}' task panicked: {}", name, "unknown error");
  }
}

asio::awaitable<Result<std::optional<InstanceMarker>>> load_marker(ServiceController& controller, std::string name) {
  // Marker files are read on the blocking pool, which keeps the coroutine's executor free. The job
  // captures the store and the name by value and so needs nothing from this frame.
  auto loading = async::run_blocking(controller.context().blocking,
                                     [store = controller.store(), name] { return store->load(name); });
  co_return co_await std::move(loading);
}

asio::awaitable<Status> delete_marker(ServiceController& controller, std::string name) {
  auto deleting = async::run_blocking(controller.context().blocking,
                                      [store = controller.store(), name] { return store->delete_marker(name); });
  co_return co_await std::move(deleting);
}

// With a marker: end the instance, wait for the recorded port, delete the marker.
asio::awaitable<Status> stop_with_marker(ServiceController& controller, const Service& service, InstanceMarker marker,
                                         Duration forced) {
  const std::string& name = service.name;
  // Port and branch come from the marker, not from the definition, whose port or kind may have
  // changed since the instance started.
  const std::optional<std::uint16_t> port = recorded_port(marker);
  const Duration service_timeout = service.shutdown_timeout_duration();
  const Duration effective = effective_timeout(service, forced);
  log::debug(kTarget, "Stopping service '{}' with timeout: service={}, forced={}, effective={}", name,
             format_duration_short(service_timeout), format_duration_short(forced), format_duration_short(effective));

  if (marker.process) {
    // The recorded process goes along because its PID may by now belong to a stranger, which must
    // not be signalled.
    Status stopped = co_await controller.stop_process(name, marker.process->pid, effective, &*marker.process);
    if (!stopped) co_return stopped;
  } else if (marker.static_info) {
    log::info(kTarget, "Shutting down static service '{}' on port {}", name, marker.static_info->port);
    co_await controller.shut_down_static_server(name);
  }

  // For a file server this is the real test of success, since its shutdown returns no result: one
  // that ignored the signal still holds the port and fails here.
  if (port) {
    Status released = co_await controller.wait_for_port_release(*port, ServiceController::kPortReleaseWait);
    if (!released) {
      co_return fail(
          CorvaneError::service(name, fmt::format("Port {} not released after stop: {}. Marker preserved for retry.",
                                                  *port, released.error().to_string())));
    }
    log::debug(kTarget, "Port {} successfully released for service '{}'", *port, name);
  }

  Status deleted = co_await delete_marker(controller, name);
  if (!deleted) co_return deleted;
  log::info(kTarget, "Service '{}' stopped successfully", name);
  co_return Status();
}

// Without a marker, the holder of the port is ended when it is one of this service's processes,
// or, when it is the orchestrator itself, the service's file server is shut down through the map.
asio::awaitable<Status> stop_port_holder(ServiceController& controller, const Service& service, std::uint16_t port,
                                         std::uint32_t pid, Duration forced) {
  const std::string& name = service.name;
  // Signalling this PID would hit the orchestrator itself, so its own servers are ended through
  // their handle.
  if (pid == static_cast<std::uint32_t>(::getpid())) {
    std::optional<StaticServerHandle> handle = controller.static_servers().take(name);
    if (!handle) {
      co_return fail(CorvaneError::service(name, fmt::format("Port {} is held by the orchestrator itself", port)));
    }
    log::info(kTarget, "Shutting down static service '{}' on port {}", name, port);
    co_await shut_down(name, std::move(*handle));
    co_return Status();
  }
  const platform::OwnIdentity own = controller.own_identity(name, nullptr);
  // Without a marker only identity justifies a signal. The name is tested first, so one that is
  // not a plain path component is refused before the process is looked at.
  if (!is_plain_path_component(name) ||
      platform::identify_process(controller.process_env(), pid, own) != platform::ProcessIdentity::Ours) {
    co_return fail(CorvaneError::service(
        name, fmt::format("Port {} is held by PID {}, which is not a process of service '{}'", port, pid, name)));
  }
  co_return co_await controller.stop_process(name, pid, effective_timeout(service, forced), nullptr);
}

asio::awaitable<Status> stop_without_marker(ServiceController& controller, const Service& service, Duration forced) {
  const std::string& name = service.name;
  log::warn(kTarget, "Instance marker not found for service '{}'. Attempting graceful stop via port check.", name);
  const std::optional<std::uint16_t> port = service.config.port();
  if (!port) {
    log::warn(kTarget, "Service '{}' has no port and no marker. Assuming already stopped.", name);
    co_return Status();
  }
  // Three outcomes: an error when the check failed, an empty value when the port is free, else the
  // holder's PID.
  Result<std::optional<std::uint32_t>> holder = controller.check_port_ownership(*port);
  if (!holder) co_return fail(std::move(holder.error()));
  if (!*holder) {
    log::info(kTarget, "Port {} not in use. Service '{}' appears already stopped.", *port, name);
    co_return Status();
  }
  log::info(kTarget, "Port {} is owned by PID {}. Stopping process for service '{}'", *port, **holder, name);
  Status stopped = co_await stop_port_holder(controller, service, *port, **holder, forced);
  if (!stopped) co_return stopped;
  Status released = co_await controller.wait_for_port_release(*port, ServiceController::kPortReleaseWait);
  if (!released) co_return released;
  log::info(kTarget, "Service '{}' stopped successfully (no marker)", name);
  co_return Status();
}

}  // namespace

asio::awaitable<void> ServiceController::shut_down_static_server(std::string name) {
  // `take` removes the handle before the first wait, so a second call for the same name finds
  // nothing and only warns.
  std::optional<StaticServerHandle> handle = static_servers().take(name);
  if (!handle) {
    log::warn(kTarget, "No static server handle found for service '{}' (may have already been stopped)", name);
    co_return;
  }
  co_await shut_down(std::move(name), std::move(*handle));
}

// `service` is held by reference across every wait and must outlive the coroutine.
asio::awaitable<Status> ServiceController::stop(const Service& service, Duration forced_timeout,
                                                Unrecorded unrecorded) {
  log::info(kTarget, "Stopping service: {}", service.name);
  Result<std::optional<InstanceMarker>> marker = co_await load_marker(*this, service.name);
  if (!marker) co_return fail(std::move(marker.error()));
  // (one co_await a statement: g++ 12 mishandles co_await inside a conditional expression)
  Status stopped;
  if (*marker) {
    stopped = co_await stop_with_marker(*this, service, std::move(**marker), forced_timeout);
  } else {
    stopped = co_await stop_without_marker(*this, service, forced_timeout);
  }
  // A failed stop returns before the sweep for unrecorded processes, and `Later` leaves that sweep
  // to the caller.
  if (!stopped || unrecorded == Unrecorded::Later) co_return stopped;
  // What left the recorded group (a child in a session of its own) ends with the service.
  co_return co_await stop_unrecorded(service, nullptr, effective_timeout(service, forced_timeout));
}

}  // namespace corvane
