// InstanceDiscovery: rebuilds the set of running instances from the instance markers. Every marker
// is verified against the live system and gets a verdict: a live instance is adopted (not started
// again), a dead one is given back for its clean-up, which is the caller's (dead_cleanup.h).
// Discovery keeps nothing between calls: the markers are the record of what runs.
//
// An instance is alive when:
// - binary: its recorded PID passes the PID guard (not 0, 1, above 2^31-1, this process or its
//   group), still exists (a zombie does not) and is the service's own process
//   (platform/process_identity.h), and, when a port was recorded, no process other than it, a
//   direct child of it or another member of the process group it leads holds the port (a port nobody holds yet, or an
//   unreadable socket table, leaves the process alive: its health check judges it);
// - static: its content directory exists below the service's own cache directory and this
//   process's file server for the service runs (the static-server map). Nobody else's socket on
//   the port makes it alive, so after a restart of the orchestrator a static marker is dead.
//
// Discovery only reads: it writes, removes and signals nothing (the signal-0 probe aside) and
// takes no service's lock.
//
// Thread rules: every call may run on any executor, several at once. Blocking work (marker files,
// /proc and socket-table reads) runs on the blocking pool; the process-table mutex is held only
// around one process probe, never across a suspension.
//
// Log events carry the target "corvane::reconciler::discovery".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/held_listeners.h"
#include "platform/process_env.h"
#include "platform/socket_table.h"
#include "reconciler/controller/static_service.h"
#include "reconciler/records/instance_marker.h"
#include "reconciler/records/service_status.h"
#include "reconciler/store/instance_store.h"
#include "util/async/runtime.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane {

inline constexpr std::string_view kDiscoveryTarget = "corvane::reconciler::discovery";

// Adopted instances by service name.
using InstanceMap = std::unordered_map<std::string, ServiceInstance>;

// A marker verified dead: as it was verified, and whether it records a binary instance whose
// process ended (a marker that could not be verified, or a static one, records no such end).
struct DeadInstance {
  InstanceMarker marker;
  bool ended = false;
};

// What one discovery found: the adopted instances, every marker as it was verified, and the dead
// ones in the order they were verified.
struct Discovered {
  InstanceMap running;
  std::shared_ptr<const MarkerMap> markers;  // every marker as it was verified
  std::vector<DeadInstance> dead;
  // Filled by the clean-up of `dead` (DeadCleanup::clean_up): the binary instances whose markers
  // it removed, each as it was removed.
  std::vector<InstanceMarker> ended;
};

// What discovery reads besides the markers. Every handle is shared with the controller and the
// reconciler that built it.
struct DiscoveryContext {
  async::BlockingExecutor blocking;
  std::shared_ptr<platform::ProcessEnv> process_env;  // signal-0 probes, process and socket tables
  std::shared_ptr<StaticServerMap> static_servers;    // this process's file servers
  std::filesystem::path data_dir;                     // a service works in data_dir/services/<name>
  std::filesystem::path cache_dir;                    // its files lie below cache_dir/services/<name>
};

// What the caller knows of the processes it watches: whether its exit watch of `name` holds
// `process` and shows it running now (ExitWatches::runs). Such a process needs no reading to be
// known as itself. Called on the blocking pool; may be empty.
using WatchedRunning = std::function<bool(const std::string& name, const ProcessInfo& process)>;

class InstanceDiscovery {
 public:
  // Cannot fail; reads nothing.
  InstanceDiscovery(std::shared_ptr<InstanceStore> store, DiscoveryContext context);
  InstanceDiscovery(const InstanceDiscovery&) = delete;
  InstanceDiscovery& operator=(const InstanceDiscovery&) = delete;

  // Verifies every marker, one after another in one job on the blocking pool, and adopts the live
  // instances (each verified once): gives them, every marker as it was verified, and the dead
  // ones (ERROR "Error verifying service '{}': {}" for a marker that could not be verified, which
  // counts as dead). Fails only with the store's error when the markers cannot be listed
  // (FileSystem "Failed to read services directory: {}").
  // `watched` answers for the processes the caller watches.
  boost::asio::awaitable<Result<Discovered>> discover(WatchedRunning watched = {}) const;

  // Verifies a marker that has just passed verification once more and builds its instance: the
  // placeholder definition (source ""), the marker's status, and health.next_check kept, or set
  // to now when the marker has none. Writes nothing. Errors: those of verify_instance, and
  // Service "Instance is no longer valid for adoption" when it is dead now.
  boost::asio::awaitable<Result<ServiceInstance>> adopt_process(const InstanceMarker& marker) const;

  // The instance a marker records, with the placeholder definition (source "recovered") and the
  // marker's status unchanged. No verification, no file or process access, no log. Error:
  // Service "Static service missing static info" for a marker that is neither binary nor static.
  static Result<ServiceInstance> marker_to_instance(const InstanceMarker& marker);
  // The same with `definition` in place of the placeholder (none is built): a manifest service's
  // instance.
  static Result<ServiceInstance> marker_to_instance(const InstanceMarker& marker, const Service& definition);

  // True when the marker's instance is alive (see above), false when it is dead. Errors, for a
  // marker that is not valid: Manifest "Invalid instance marker: {}", "Unknown service type: {}".
  boost::asio::awaitable<Result<bool>> verify_instance(const InstanceMarker& marker) const;

  // --- The blocking steps of verification (call them on the blocking pool) ----------------------
  // verify_instance without the trip to the pool: same result, same errors. `listeners`, when
  // given, is a reading of the system's listeners taken for a run of checks (platform/socket_table.h);
  // `watched`, when given and not empty, answers for the processes the caller watches.
  Result<bool> check_marker(const InstanceMarker& marker, const platform::TcpListenerReading* listeners = nullptr,
                            const WatchedRunning* watched = nullptr) const;
  // The binary check: PID guard, liveness, identity, then the recorded port's holder.
  bool verify_binary(const InstanceMarker& marker, const platform::TcpListenerReading* listeners,
                     const WatchedRunning* watched = nullptr) const;
  // The static check: content directory, its place in the cache, this process's file server.
  bool verify_static(const InstanceMarker& marker) const;
  // Whether the recorded process still exists and is the service's own (no port test).
  bool verify_process_identity(const std::string& service, const ProcessInfo& process,
                               const WatchedRunning* watched = nullptr) const;
  // The PID holding a socket on `port` (see platform::check_port_ownership).
  Result<std::optional<std::uint32_t>> port_owner(std::uint16_t port) const;
  // The direct children of `pid`, from a fresh reading of the process table (empty when it cannot
  // be read).
  std::vector<std::uint32_t> find_child_pids(std::uint32_t pid) const;

  // <cache_dir>/services/<name>: nothing of a service's is removed outside it.
  std::filesystem::path service_cache_dir(std::string_view name) const;

 private:
  // The instance of a marker just verified alive (see adopt_process); logs the adoption.
  static ServiceInstance adopted_instance(const InstanceMarker& marker);
  // platform::identify_process for the service's directories and the recorded start time.
  bool is_own_process(const std::string& service, const ProcessInfo& process, const WatchedRunning* watched) const;

  const std::shared_ptr<InstanceStore> store_;
  const DiscoveryContext context_;
  // The descriptors through which the recorded processes held their ports at the last pass.
  const std::unique_ptr<platform::HeldListeners> held_listeners_;
  mutable std::mutex process_table_mu_;  // held around one process probe only
};

}  // namespace corvane
