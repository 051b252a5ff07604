// The command probe: runs a command (no shell; a bare name is looked up on PATH) with the
// orchestrator's environment and working directory, output to /dev/null, and judges its exit
// code (-1 when a signal ended it). The command leads a process group of its own: when it is
// still running at its timeout, or when the check is abandoned, the whole group is killed with
// SIGKILL and the command is reaped, so no check leaves a process behind.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "reconciler/records/health_info.h"
#include "util/duration.h"

namespace corvane::health {

// Verdicts: Healthy; Unhealthy "No command configured", "Command failed: {e}", "Command timed
// out", "Command exited with code {code} (expected {expected})". Never fails. A pass is logged
// once per instance of `service` while it keeps passing (util/repeated_lines.h).
boost::asio::awaitable<HealthStatus> check_exec(std::string service, std::vector<std::string> command,
                                                std::int32_t expected_exit_code, Duration timeout);

}  // namespace corvane::health
