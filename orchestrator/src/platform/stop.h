// Ending a service's process group, and waiting for its port to be released.
//
// stop_process sends SIGTERM to the group, probes the leader every 500 ms through the grace period,
// then sends SIGKILL to the group and probes up to twenty more times, where a zombie counts as dead.
// It never signals PID 0 or 1, a PID above 2^31-1, the orchestrator's own PID or its own process
// group, and, given the recorded start time, never a process that took over a reused PID.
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
  std::string service;  // named in the first log line only
  std::uint32_t pid = 0;  // the leader of the service's own process group
  Duration grace{};
  // The start time recorded when the service was started; when set, a live process whose start
  // time differs from it by more than kStartTimeTolerance is not ours and is left alone.
  std::optional<Timestamp> started_at;
  Duration pause = kStopPause;  // the pause of every iteration; tests shorten it
};

// max(1, whole milliseconds of grace / 500); negative durations count as zero.
std::uint32_t grace_iterations(Duration grace);

// Refuses, with CorvaneError::ServiceControl, PIDs that must never receive a group signal.
Status check_pid_guard(std::uint32_t pid);

// A fresh process-table reading first; when that does not show a zombie, `ps` decides (its state
// text beginning with "Z").
boost::asio::awaitable<bool> is_zombie(ProcessEnv& env, std::uint32_t pid);

// Success when the group was already gone, the leader ended (or could no longer be probed at the
// end of the grace period), was found a zombie after SIGKILL, or is not the recorded process.
// Fails with CorvaneError::ServiceControl when the PID is refused by check_pid_guard or the leader
// survived twenty probes after SIGKILL.
boost::asio::awaitable<Status> stop_process(ProcessEnv& env, StopRequest request);

// Checks check_port_ownership every 100 ms until nobody holds the port (success) or the time since
// the start exceeds `limit` (CorvaneError::Timeout).
boost::asio::awaitable<Status> wait_for_port_release(ProcessEnv& env, std::uint16_t port,
                                                     Duration limit);

}  // namespace corvane::platform
