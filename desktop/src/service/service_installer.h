// DaemonInstaller: registers the daemon copy of the orchestrator with the host's service manager
// (service_manager.h) as the per-user service "com.qvz.corvane", which runs
// `{daemon} run --api-enabled --api-port 7333`; starts, stops and removes it; probes whether it
// answers; and carries the install road that brings it to a healthy state whatever it finds.
//
// Every call blocks its calling thread (a worker, never the window's thread) and obtains a fresh
// manager; nothing is kept between calls and nothing is locked, so calls from several threads run
// side by side. Error texts ({error} is the underlying text):
//   every operation         "Failed to detect service manager: {error}", "Invalid service label: {error}"
//   install_daemon_service  "Failed to install service: {error}"
//   uninstall_daemon_service "Failed to uninstall service: {error}"
//   start_ / stop_daemon_service "Failed to start service: {error}", "Failed to stop service: {error}"
//   hand_back_daemon_services "Failed to ask the service for its services: {error}"
//   is_service_installed    "Failed to check service status: {error}"
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "service/daemon_service.h"
#include "service/service_manager.h"

namespace corvane::desktop {

inline constexpr std::string_view kDaemonLabel = "com.qvz.corvane";
inline constexpr std::string_view kDaemonProgramName = "corvane-daemon";
inline constexpr std::array<std::string_view, 4> kDaemonArguments = {"run", "--api-enabled", "--api-port", "7333"};
inline constexpr int kHealthProbes = 20;
inline constexpr std::chrono::milliseconds kHealthPause{500};

// Where the daemon may be, in this order: {base}/corvane-daemon (an installed tree, the shell and
// the daemon in one bin directory), then {base}/../bin/corvane-daemon (the build tree, the shell in
// desktop/ and the daemon in bin/).
std::array<std::filesystem::path, 2> daemon_candidates(const std::filesystem::path& base);

// What the installer reaches of the host; tests replace them. Each must be callable from any thread.
struct InstallerPorts {
  // native_service_manager() by default.
  std::function<std::expected<std::unique_ptr<ServiceManager>, std::string>()> service_manager;
  // The daemon's port for the two defaults below: 7333 (tests give one of their own).
  std::uint16_t daemon_port = 7333;
  // Who listens on the daemon's port: port_listener() (port_owner.h) over the system's tables and
  // our effective user by default.
  std::function<PortListener()> listener;
  // One probe of the daemon: by default probe_daemon_status() (daemon_probe.h), sent only when
  // `listener` finds the listener to be ours (else the probe is false), so that nothing of ours
  // is sent to another user's program.
  std::function<bool()> probe;
  // The pause before each probe of a wait: a sleep of the calling thread by default.
  std::function<void(std::chrono::milliseconds)> pause;
  // The base of the daemon's candidates: the directory of the shell's executable by default.
  std::function<std::expected<std::filesystem::path, std::string>()> daemon_base;
  // Whether the process `pid` is the daemon unit's own: its main process, as the service manager
  // tells it while the unit runs, or a member of the process group that process leads. By default
  // asks the manager's status; where the manager tells no main process, a running unit owns
  // every process of our user (the listener's check alone).
  std::function<bool(pid_t)> unit_process;
};

class DaemonInstaller : public DaemonService {
 public:
  // Ports left empty take their defaults.
  explicit DaemonInstaller(InstallerPorts ports = {});
  // Not copied or moved: the default unit_process port calls back into this installer.
  DaemonInstaller(const DaemonInstaller&) = delete;
  DaemonInstaller& operator=(const DaemonInstaller&) = delete;

  // Registers `daemon` (its property list for launchd, its unit for systemd) and, through the
  // manager, loads or enables it.
  std::expected<void, std::string> install_daemon_service(const std::filesystem::path& daemon);
  // Succeeds when nothing is registered.
  std::expected<void, std::string> uninstall_daemon_service();
  std::expected<void, std::string> start_daemon_service();
  std::expected<void, std::string> stop_daemon_service();
  // Asks the running daemon to hand its services over (ServiceManager::hand_over): it lets go of
  // them and of the data directory, stops none of them, and waits for its stop, which then stops
  // nothing. The way to take the services back from a daemon; a plain stop stops them all.
  std::expected<void, std::string> hand_back_daemon_services();
  // A stop, the uninstall, and a status query that must find nothing registered. Succeeds only
  // when the uninstall does and nothing is left; the stop's failure alone (a daemon that does not
  // run) is no failure. Otherwise the uninstall's error, is_service_installed's, or "Failed to
  // uninstall service: the service is still registered", followed by "\n" and the stop's error
  // when the stop failed too.
  std::expected<void, std::string> cleanup_daemon_service();

  // Registered (running or stopped) or not.
  std::expected<bool, std::string> is_service_installed() override;
  PortListener daemon_listener() override;
  bool is_daemon_healthy() override;
  // Counts only an answer from a listener of our user that is the unit's own process
  // (InstallerPorts::unit_process): another program on the port, even one of our user (a daemon
  // on another data directory), never makes the unit healthy.
  std::expected<void, std::string> wait_for_daemon_healthy(EventSink* events) override;
  // Whether the listener on the daemon's port is our user's and the unit's own process.
  bool listener_is_units();
  // Whether `pid` is the unit's own process (InstallerPorts::unit_process), for a listener already
  // found to be our user's.
  bool is_units_process(pid_t pid);

  // The install road, reporting to `events` as it goes (each payload a JSON string):
  //   "service:checking" "Checking service status"; then, when the service is registered and
  //   answers, "service:ready" "Service already running" and the end, nothing changed; registered
  //   but silent: a start and a wait, and on success "service:ready" "Service started" and the end,
  //   else "service:installing" "Reinstalling service". A failed status query counts as not
  //   registered. Then "service:installing" "Installing service"; the daemon's first candidate that
  //   exists is installed, started and waited for, and "service:ready" "Service ready" ends it.
  // Failures after "Installing service": "Failed to get resource dir: {error}" (no base),
  // "Binary not found at:\n  {first}\n  {second}", or the install's, start's or wait's text
  // unchanged; nothing registered by then is undone.
  std::expected<void, std::string> setup_daemon_service_internal(EventSink& events);

  // What the install road needs that can be checked before anything is changed: the daemon's first
  // candidate that exists, a service manager that answers its status query, and a daemon's port
  // that nothing listens on (the daemon could not serve there, and the wait would meet the other
  // program). The daemon's path, or the road's own texts: "Failed to get resource dir: {error}",
  // "Binary not found at:\n  {first}\n  {second}", is_service_installed's failure, or "Port 7333
  // is held by {holder}; the daemon needs that port for its API" (the holder as PortListener names
  // it).
  std::expected<std::filesystem::path, std::string> check_install_road();

 private:
  struct Handle {
    std::unique_ptr<ServiceManager> manager;
    ServiceLabel label;
  };
  std::expected<Handle, std::string> handle() const;
  using LabelOperation = std::expected<void, std::string> (ServiceManager::*)(const ServiceLabel&);
  // The operation on a fresh handle, its error led by `context`.
  std::expected<void, std::string> act(LabelOperation operation, std::string_view context);
  // The daemon's first candidate that exists, or the road's failure text.
  std::expected<std::filesystem::path, std::string> find_daemon() const;

  InstallerPorts ports_;
};

}  // namespace corvane::desktop
