// Stopping the processes of a service that no marker records (find_own_processes in
// process_identity.h): a child that left the recorded group for a group or a session of its own,
// or what a lost marker recorded. Each is stopped as stop_process stops a group (SIGTERM, `grace`,
// SIGKILL), one after the other, with WARN "Process {pid} of service '{service}' is not recorded
// in its marker; stopping it" first. A PID that is no longer the service's own by then is not
// signalled (stop_process). Fails with the error of the first stop that fails.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process_env.h"
#include "platform/process_identity.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane::platform {

boost::asio::awaitable<Status> stop_unrecorded_processes(ProcessEnv& env, std::string service,
                                                         std::vector<std::uint32_t> pids, Duration grace,
                                                         OwnIdentity own);

}  // namespace corvane::platform
