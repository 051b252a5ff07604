// verify_instance and its steps: the process probe, the port's holder, the static server.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/stop.h"
#include "platform/process_identity.h"
#include "reconciler/controller/service_controller.h"
#include "reconciler/discovery/instance_discovery.h"
#include "util/log.h"
#include "util/path_within.h"

namespace corvane {

boost::asio::awaitable<Result<bool>> InstanceDiscovery::verify_instance(const InstanceMarker& marker) const {
  // The job gets its own copy: it runs to its end even when this wait is abandoned.
  auto check = [this, marker] { return check_marker(marker); };
  auto checking = async::run_blocking(context_.blocking, std::move(check));
  co_return co_await std::move(checking);
}

Result<bool> InstanceDiscovery::check_marker(const InstanceMarker& marker,
                                             const platform::TcpListenerReading* listeners,
                                             const WatchedRunning* watched) const {
  if (auto valid = marker.validate(); !valid) {
    return fail(CorvaneError::manifest(fmt::format("Invalid instance marker: {}", valid.error())));
  }
  if (!marker.is_binary() && !marker.is_static()) {
    return fail(CorvaneError::manifest(fmt::format("Unknown service type: {}", marker.service_type)));
  }
  return marker.is_binary() ? verify_binary(marker, listeners, watched) : verify_static(marker);
}

bool InstanceDiscovery::verify_binary(const InstanceMarker& marker, const platform::TcpListenerReading* listeners,
                                      const WatchedRunning* watched) const {
  const std::string& name = marker.service_name;
  const ProcessInfo& process = *marker.process;
  const std::uint32_t pid = process.pid;
  log::debug(kDiscoveryTarget, "Verifying binary service '{}' with PID {}", name, pid);
  if (!verify_process_identity(name, process, watched)) {
    log::debug(kDiscoveryTarget, "Process {} either no longer exists or identity doesn't match service '{}'", pid,
               name);
    return false;
  }
  if (!process.port) return true;

  const std::uint16_t port = *process.port;
  // The recorded process or one of its children normally holds the port: their descriptors are
  // looked at first, and every process is searched only to name some other holder.
  const platform::SocketTable& sockets = context_.process_env->socket_table();
  const pid_t recorded[] = {static_cast<pid_t>(pid)};
  Result<std::optional<std::uint32_t>> owner = platform::port_held_by(*held_listeners_, port, recorded, listeners);
  std::vector<std::uint32_t> children;
  if (owner && !*owner) {
    children = find_child_pids(pid);
    if (!children.empty()) {
      const std::vector<pid_t> candidates(children.begin(), children.end());
      owner = platform::port_held_by(sockets, port, candidates);
    }
    if (owner && !*owner) owner = port_owner(port);
  }
  if (!owner) {
    log::warn(kDiscoveryTarget, "Failed to check port {} ownership: {}", port, owner.error().to_string());
    return true;
  }
  if (!*owner) {
    // A program that has not opened its port yet (or has closed it) still runs: calling it dead
    // would drop its marker and leave it running untracked, holding the port against every later
    // start. Its health check judges it instead.
    log::debug(kDiscoveryTarget, "Port {} is not in use yet; process {} of service '{}' is alive", port, pid, name);
    return true;
  }
  if (**owner == pid) {
    log::debug(kDiscoveryTarget, "Port {} is correctly owned by PID {}", port, pid);
    return true;
  }
  if (std::find(children.begin(), children.end(), **owner) != children.end()) {
    log::debug(kDiscoveryTarget, "Port {} is owned by child process {} of wrapper PID {} (wrapper service)", port,
               **owner, pid);
    return true;
  }
  // A server that a launcher started further down, in the group the recorded process leads.
  if (**owner <= static_cast<std::uint32_t>(INT32_MAX)) {
    const std::optional<platform::ProcessEntry> holder =
        context_.process_env->process_table().find(static_cast<pid_t>(**owner));
    if (holder && holder->process_group == static_cast<pid_t>(pid)) {
      log::debug(kDiscoveryTarget, "Port {} is owned by process {} of the process group of PID {}", port, **owner, pid);
      return true;
    }
  }
  log::warn(kDiscoveryTarget, "Port {} is owned by different process {} (expected {} or its children)", port, **owner,
            pid);
  return false;
}

bool InstanceDiscovery::verify_static(const InstanceMarker& marker) const {
  const std::string& name = marker.service_name;
  const StaticInfo& info = *marker.static_info;
  log::debug(kDiscoveryTarget, "Verifying static service '{}' at path: {}", name, info.extracted_path.native());
  std::optional<std::filesystem::path> content = resolved_path(info.extracted_path);
  if (!content) {
    log::debug(kDiscoveryTarget, "Static content path {} no longer exists", info.extracted_path.native());
    return false;
  }
  std::optional<std::filesystem::path> cache = resolved_path(service_cache_dir(name));
  if (!cache || !lies_below(*content, *cache)) {
    log::warn(kDiscoveryTarget, "Static content path {} lies outside the cache directory of service '{}'",
              info.extracted_path.native(), name);
    return false;
  }
  // The file server runs inside this process: only our own server for this service counts, not a
  // socket that some other program holds on the port.
  if (!context_.static_servers || !context_.static_servers->serving(name)) {
    log::warn(kDiscoveryTarget, "Static service port {} is not served by this orchestrator", info.port);
    return false;
  }
  log::debug(kDiscoveryTarget, "Static service port {} is in use", info.port);
  return true;
}

bool InstanceDiscovery::verify_process_identity(const std::string& service, const ProcessInfo& process,
                                                const WatchedRunning* watched) const {
  const std::uint32_t pid = process.pid;
  if (Status guard = platform::check_pid_guard(pid); !guard) {
    log::warn(kDiscoveryTarget, "Instance marker of service '{}' records PID {}, which is never a service's: {}",
              service, pid, guard.error().message());
    return false;
  }
  platform::ProcessEnv& env = *context_.process_env;
  int probe;
  {
    std::lock_guard lock(process_table_mu_);
    probe = env.send_signal(static_cast<pid_t>(pid), 0);
  }
  if (probe == ESRCH) {
    log::debug(kDiscoveryTarget, "Process {} does not exist", pid);
    return false;
  }
  if (probe != 0) log::warn(kDiscoveryTarget, "Cannot verify process {} (permission denied)", pid);
  return is_own_process(service, process, watched);
}

bool InstanceDiscovery::is_own_process(const std::string& service, const ProcessInfo& process,
                                       const WatchedRunning* watched) const {
  // A group leader that our exit watch holds, still running, is the recorded process itself (the
  // watch was checked against the record when it was opened): it is ours without a reading of its
  // stat file. (Its group is asked first: a process still running afterwards is the one that answered.)
  if (watched && *watched && process.pid <= static_cast<std::uint32_t>(INT32_MAX)) {
    const auto pid = static_cast<pid_t>(process.pid);
    if (context_.process_env->process_table().process_group(pid) == pid && (*watched)(service, process)) {
      return true;
    }
  }
  // (the directories are built only when the start time does not decide)
  const auto where = [&] {
    return platform::OwnIdentity{context_.data_dir / "services" / service, service_cache_dir(service), {}, {}};
  };
  switch (platform::identify_process(*context_.process_env, process.pid, process.started_at,
                                     recorded_kernel_start(process), where)) {
    case platform::ProcessIdentity::Ours: return true;
    case platform::ProcessIdentity::Gone:
      log::debug(kDiscoveryTarget, "Process {} does not exist", process.pid);
      return false;
    case platform::ProcessIdentity::NotOurs: break;
  }
  log::warn(kDiscoveryTarget, "PID {} is held by another process than the one started for service '{}'", process.pid,
            service);
  return false;
}

Result<std::optional<std::uint32_t>> InstanceDiscovery::port_owner(std::uint16_t port) const {
  return platform::check_port_ownership(context_.process_env->socket_table(), port);
}

std::vector<std::uint32_t> InstanceDiscovery::find_child_pids(std::uint32_t pid) const {
  std::vector<std::uint32_t> children;
  auto table = context_.process_env->process_table().scan();
  if (!table) return children;
  for (const platform::ProcessEntry& entry : *table) {
    if (entry.parent_pid == static_cast<pid_t>(pid)) children.push_back(static_cast<std::uint32_t>(entry.pid));
  }
  return children;
}

}  // namespace corvane
