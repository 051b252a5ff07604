// DeadCleanup: the clean-up of the instances that discovery verified dead. Discovery itself only
// reads (instance_discovery.h); the loop runs this step on its verdicts, and so it is the only one
// here that signals a process: the members of a dead leader's process group that still run, and
// the service's processes that left that group.
//
// Clean-up deletes only below <cache_dir>/services/<name>/, never a service's logs.
//
// Thread rules: every call may run on any executor, several at once; blocking work runs on the
// blocking pool. cleanup_dead and clean_up take the service's lock of `service_locks`: call them
// holding no service lock.
//
// Log events carry the target "corvane::reconciler::discovery".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reconciler/controller/shared_own_scan.h"
#include "reconciler/discovery/instance_discovery.h"
#include "util/async/keyed_mutex.h"

namespace corvane {

// How long the members of an ended leader's group may take to end after SIGTERM before they get
// SIGKILL, when the caller names no time.
inline constexpr Duration kLeftoverGroupGrace = std::chrono::seconds(30);

class DeadCleanup {
 public:
  // The grace of each service's leftover group (its shutdown timeout), by name.
  using GraceOf = std::function<Duration(const std::string& name)>;

  // Cannot fail; reads nothing.
  DeadCleanup(std::shared_ptr<InstanceStore> store, DiscoveryContext context,
              std::shared_ptr<async::KeyedMutex> service_locks);
  DeadCleanup(const DeadCleanup&) = delete;
  DeadCleanup& operator=(const DeadCleanup&) = delete;

  // Under the service's lock: when the service's marker is still the one that was verified dead
  // (same created_at and process or content), stops what is left of its process group when its
  // leader has ended (WARN "The process of service '{}' (PID {}) ended while members of its process
  // group still run; stopping them", then SIGTERM to the group and SIGKILL after `grace`, as
  // platform::stop_process does), removes its static content (only when it lies below the
  // service's cache directory) and deletes the marker. A marker written since then is left as it
  // is. Gives the marker it deleted, as it read it under the lock (none when there was none, it
  // could not be read, or it was left). Fails with the error of a group that could not be stopped
  // (platform::stop_process; the marker is kept, so that the next pass tries again) or with the
  // store's delete error (FileSystem "Failed to delete marker file: {}"). Runs in a task of its
  // own: a caller that stops waiting leaves it running to its end.
  boost::asio::awaitable<Result<std::optional<InstanceMarker>>> cleanup_dead(const InstanceMarker& verified,
                                                                             Duration grace) const;
  // cleanup_dead for a caller that holds the service's lock already. `scan`: a reading of the
  // process table that the look for the service's processes outside its group asks first (it
  // looks no further when the reading shows none of them), so that a start that follows can
  // share that one reading.
  boost::asio::awaitable<Result<std::optional<InstanceMarker>>> cleanup_dead_held(
      const InstanceMarker& verified, Duration grace, std::shared_ptr<SharedOwnScan> scan = nullptr) const;

  // cleanup_dead of every instance that one discovery found dead, one after another, each with
  // the grace `grace_of` gives its service (kLeftoverGroupGrace when empty). WARN "Service '{}' is
  // no longer running" for a marker it deleted, ERROR "Failed to cleanup dead service '{}': {}" for
  // a clean-up that failed. Gives the binary instances whose process ended, each as its marker was
  // removed: read again under the service's lock, so with what an operation saved meanwhile (the
  // restart record a restart writes after its start).
  boost::asio::awaitable<std::vector<InstanceMarker>> clean_up(const std::vector<DeadInstance>& dead,
                                                               GraceOf grace_of) const;

 private:
  const std::shared_ptr<InstanceStore> store_;
  const DiscoveryContext context_;
  const std::shared_ptr<async::KeyedMutex> service_locks_;
};

}  // namespace corvane
