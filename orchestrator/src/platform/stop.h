// Ending a service's process group, and waiting for its port to be released.
//
// stop_process first makes sure that the recorded PID is still the service's own process
// (process_identity.h): a stranger that took over the PID is never signalled. It then sends
// SIGTERM to the group, looks at the whole group every 500 ms through the grace period, sends
// SIGKILL to the group while any member still runs, and looks up to twenty more times. A member
// counts as ended once it is a zombie. It never signals PID 0 or 1, a PID above 2^31-1, the
// orchestrator's own PID or its own process group.
// Log events carry the target "corvane::reconciler::controller".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process_env.h"
#include "platform/process_identity.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/time.h"

namespace corvane::platform {

inline constexpr std::string_view kControllerLogTarget = "corvane::reconciler::controller";
inline constexpr std::chrono::milliseconds kStopPause{500};
inline constexpr std::uint32_t kKillIterations = 20;
inline constexpr std::chrono::milliseconds kPortCheckPause{100};

struct StopRequest {
  std::string service;    // named in the first log line only
  std::uint32_t pid = 0;  // the leader of the service's own process group
  Duration grace{};
  // What the service's own process looks like; a PID that is not the service's is left alone.
  OwnIdentity own;
  Duration pause = kStopPause;  // the pause of every iteration; tests shorten it
};

// max(1, whole milliseconds of grace / 500); negative durations count as zero.
std::uint32_t grace_iterations(Duration grace);

// Refuses, with CorvaneError::ServiceControl, PIDs that must never receive a group signal.
Status check_pid_guard(std::uint32_t pid);

// A fresh process-table reading first; when that does not show a zombie, `ps` decides (its state
// text beginning with "Z").
boost::asio::awaitable<bool> is_zombie(ProcessEnv& env, std::uint32_t pid);

enum class GroupState {
  Gone,     // no member is left
  Zombies,  // members are left, all of them zombies
  Running,  // some member runs
};
// The state of process group `pgid`, from a probe of the group and a fresh process-table scan;
// when the table cannot be scanned, the leader stands for its group (the zombie test decides).
boost::asio::awaitable<GroupState> group_state(ProcessEnv& env, std::uint32_t pgid);

// Success when no member of the group runs any more (it was gone before the SIGTERM, ended during
// the grace period, or ended or became zombies after SIGKILL), or when the PID is no longer the
// service's own process (logged as a warning; nothing is signalled). Fails with
// CorvaneError::ServiceControl:
//   "Refusing to signal PID {pid}: {reason}"                              (check_pid_guard)
//   "Failed to send SIGTERM to process group {pid}: {errno}"               (EPERM and the like)
//   "Failed to send SIGKILL to process group {pid}: {errno}"
//   "Process {pid} failed to die after SIGKILL (10s timeout). Process may be in
//    zombie/uninterruptible state."                                        (a member still runs)
boost::asio::awaitable<Status> stop_process(ProcessEnv& env, StopRequest request);

// Checks find_port_holder every 100 ms until nobody holds the port (success) or the time since
// the start exceeds `limit`. CorvaneError::Timeout:
//   "Port {port} not released after {limit} (still owned by PID {pid})"
//   "Port {port} not released after {limit} (held by an unknown process)"  (holder not readable)
//   "Port {port} release verification timed out after {limit}"            (table not readable)
boost::asio::awaitable<Status> wait_for_port_release(ProcessEnv& env, std::uint16_t port, Duration limit);

}  // namespace corvane::platform
