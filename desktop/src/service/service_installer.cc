/*
 * Installs, starts, checks and removes the daemon as a service, reaching the system through
 * replaceable ports: the manager, the port's listener, the health probe, the pause and the base
 * directory. Each manager operation obtains a fresh manager and label and puts its own context
 * before the error. Setup is the longest road: it keeps a healthy daemon, else tries to start a
 * registered one, else installs, starts and waits. Waiting asks for a healthy answer and also that
 * the listener belongs to the service's own process.
 */
#include "service/service_installer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/own_executable.h"
#include "service/agent_plist.h"
#include "service/daemon_probe.h"
#include "service/port_owner.h"

namespace corvane::desktop {
namespace {

std::expected<std::filesystem::path, std::string> executable_dir() {
  auto self = platform::own_executable();
  if (!self) return std::unexpected(self.error().to_string());
  return self->parent_path();
}

// Fills in the ports left empty. The listener must be settled before the probe, because the
// default probe copies it; a listener given by the caller therefore serves the default probe too.
InstallerPorts with_defaults(InstallerPorts ports) {
  if (!ports.service_manager) ports.service_manager = native_service_manager;
  if (!ports.listener) {
    ports.listener = [port = ports.daemon_port] {
      return port_listener(platform::LinuxSocketTable(), platform::LinuxProcessTable(), port, ::geteuid());
    };
  }
  if (!ports.probe) {
    ports.probe = [listener = ports.listener, port = ports.daemon_port] {
      // The listener is judged first, so no request goes to a port held by another user.
      return listener().kind == PortListener::Kind::Ours && probe_daemon_status(port);
    };
  }
  if (!ports.pause) ports.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!ports.daemon_base) ports.daemon_base = executable_dir;
  return ports;
}

// The unit's own process by the manager's status: its main process or a member of that group.
bool unit_owns(ServiceManager& manager, const ServiceLabel& label, pid_t pid) {
  auto state = manager.status(label);
  if (!state || state->kind != ServiceState::Kind::Running) return false;
  // Without a main pid there is nothing to compare with, and the Running state decides alone.
  if (!state->main_pid) return true;
  // A child counts through its process group: with main pid 4242, a process 4250 in group 4242 is
  // the unit's.
  return pid == *state->main_pid || ::getpgid(pid) == *state->main_pid;
}

// `result`'s error led by `context`.
std::expected<void, std::string> led(std::expected<void, std::string> result, std::string_view context) {
  // For example "Failed to stop service: not loaded". The cause stays last and unchanged.
  if (!result) return std::unexpected(fmt::format("{}: {}", context, result.error()));
  return {};
}

// The text goes out as a JSON string, not as an object.
void send(EventSink& events, std::string_view event, std::string_view text) {
  events.send(event, nlohmann::json(std::string(text)));
}

}  // namespace

// In order of preference: beside the base first, then in the `bin` directory next to it. The ".."
// stays in the path as written.
std::array<std::filesystem::path, 2> daemon_candidates(const std::filesystem::path& base) {
  return {base / kDaemonProgramName, base / ".." / "bin" / kDaemonProgramName};
}

DaemonInstaller::DaemonInstaller(InstallerPorts ports) : ports_(with_defaults(std::move(ports))) {
  // This default needs handle(), so it cannot be set with the others. It holds `this`, so the
  // installer must stay at its address while the port is in use.
  if (!ports_.unit_process) {
    ports_.unit_process = [this](pid_t pid) {
      auto h = handle();
      return h && unit_owns(*h->manager, h->label, pid);
    };
  }
}

// Nothing is kept between operations, so each one detects the manager anew and can fail at that.
std::expected<DaemonInstaller::Handle, std::string> DaemonInstaller::handle() const {
  auto manager = ports_.service_manager();
  if (!manager) return std::unexpected("Failed to detect service manager: " + manager.error());
  auto label = ServiceLabel::parse(kDaemonLabel);
  if (!label) return std::unexpected("Invalid service label: " + label.error());
  return Handle{std::move(*manager), std::move(*label)};
}

// Only registers the daemon; starting it is a separate step. The contents are the property list
// that launchd refuses to install without.
std::expected<void, std::string> DaemonInstaller::install_daemon_service(const std::filesystem::path& daemon) {
  auto h = handle();
  if (!h) return std::unexpected(h.error());
  InstallRequest request{.label = h->label,
                         .program = daemon,
                         .arguments = {kDaemonArguments.begin(), kDaemonArguments.end()},
                         .contents = agent_plist(daemon.native())};
  return led(h->manager->install(request), "Failed to install service");
}

// Runs the manager operation given as a member pointer. A failure to get the manager is returned
// without `context`, since the operation was not reached.
std::expected<void, std::string> DaemonInstaller::act(LabelOperation operation, std::string_view context) {
  auto h = handle();
  if (!h) return std::unexpected(h.error());
  return led(((*h->manager).*operation)(h->label), context);
}

std::expected<void, std::string> DaemonInstaller::uninstall_daemon_service() {
  return act(&ServiceManager::uninstall, "Failed to uninstall service");
}

std::expected<void, std::string> DaemonInstaller::start_daemon_service() {
  return act(&ServiceManager::start, "Failed to start service");
}

std::expected<void, std::string> DaemonInstaller::stop_daemon_service() {
  return act(&ServiceManager::stop, "Failed to stop service");
}

std::expected<void, std::string> DaemonInstaller::hand_back_daemon_services() {
  return act(&ServiceManager::hand_over, "Failed to ask the service for its services");
}

std::expected<void, std::string> DaemonInstaller::cleanup_daemon_service() {
  const auto stopped = stop_daemon_service();
  // The stop's failure matters only when the rest fails too: a daemon that does not run refuses it.
  const auto with_stop = [&stopped](std::string error) {
    if (!stopped) error += "\n" + stopped.error();
    return std::unexpected(std::move(error));
  };
  if (auto removed = uninstall_daemon_service(); !removed) return with_stop(removed.error());
  // A successful uninstall is not taken as proof: the manager is asked again, and a label it still
  // knows is a failure.
  auto installed = is_service_installed();
  if (!installed) return with_stop(installed.error());
  if (*installed) return with_stop("Failed to uninstall service: the service is still registered");
  return {};
}

std::expected<bool, std::string> DaemonInstaller::is_service_installed() {
  auto h = handle();
  if (!h) return std::unexpected(h.error());
  auto state = h->manager->status(h->label);
  if (!state) return std::unexpected("Failed to check service status: " + state.error());
  // A stopped service counts as installed; only an unknown label does not.
  return state->kind != ServiceState::Kind::NotInstalled;
}

PortListener DaemonInstaller::daemon_listener() { return ports_.listener(); }

bool DaemonInstaller::is_daemon_healthy() { return ports_.probe(); }

bool DaemonInstaller::listener_is_units() {
  const PortListener listener = ports_.listener();
  // A listener whose process cannot be seen has no pid and so does not count as the unit's.
  return listener.kind == PortListener::Kind::Ours && listener.pid && is_units_process(*listener.pid);
}

bool DaemonInstaller::is_units_process(pid_t pid) { return ports_.unit_process(pid); }

// Polls until the daemon answers and its listener is the unit's own. `events` may be null for a
// wait without an event.
std::expected<void, std::string> DaemonInstaller::wait_for_daemon_healthy(EventSink* events) {
  if (events) send(*events, "service:health_check", "Waiting for service to become healthy");
  for (int probe = 0; probe < kHealthProbes; ++probe) {
    // The pause comes before the first probe as well, which gives a daemon just started time to
    // open its port.
    ports_.pause(kHealthPause);
    if (is_daemon_healthy() && listener_is_units()) return {};
  }
  return std::unexpected("Service failed to become healthy within 10 seconds");
}

std::expected<void, std::string> DaemonInstaller::setup_daemon_service_internal(EventSink& events) {
  send(events, "service:checking", "Checking service status");
  // A status that cannot be read counts as not installed, so the road goes on and a lasting fault
  // shows up as the install's error.
  if (is_service_installed().value_or(false)) {
    if (is_daemon_healthy()) {
      send(events, "service:ready", "Service already running");
      return {};
    }
    // Both errors are dropped here: a registered service that does not come up is installed again
    // below, and only that attempt's failure reaches the caller.
    if (start_daemon_service() && wait_for_daemon_healthy(nullptr)) {
      send(events, "service:ready", "Service started");
      return {};
    }
    send(events, "service:installing", "Reinstalling service");
  }
  send(events, "service:installing", "Installing service");

  // The program is looked for before anything is registered, so a missing one leaves the service
  // manager untouched.
  auto daemon = find_daemon();
  if (!daemon) return std::unexpected(daemon.error());
  if (auto installed = install_daemon_service(*daemon); !installed) return installed;
  if (auto started = start_daemon_service(); !started) return started;
  if (auto healthy = wait_for_daemon_healthy(nullptr); !healthy) return healthy;
  send(events, "service:ready", "Service ready");
  return {};
}

std::expected<std::filesystem::path, std::string> DaemonInstaller::find_daemon() const {
  auto base = ports_.daemon_base();
  if (!base) return std::unexpected("Failed to get resource dir: " + base.error());
  const auto candidates = daemon_candidates(*base);
  for (const auto& candidate : candidates) {
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // absent.
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return std::unexpected(
      fmt::format("Binary not found at:\n  {}\n  {}", candidates[0].native(), candidates[1].native()));
}

// Tells beforehand whether an install could go through, without changing anything: the program
// exists, the manager answers and the port is free. It gives the program's path. Whether the
// service is already registered makes no difference.
std::expected<std::filesystem::path, std::string> DaemonInstaller::check_install_road() {
  auto daemon = find_daemon();
  if (!daemon) return daemon;
  if (auto answered = is_service_installed(); !answered) return std::unexpected(answered.error());
  // A listener of our own user refuses the install too, since the daemon could not have the port
  // beside it.
  if (const PortListener listener = ports_.listener(); listener.kind != PortListener::Kind::None) {
    return std::unexpected(
        fmt::format("Port {} is held by {}; the daemon needs that port for its API", listener.port, listener.holder));
  }
  return daemon;
}

}  // namespace corvane::desktop
