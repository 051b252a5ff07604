// Starting the log relay of a binary service: a small process of ours (corvane-log-relay) that
// holds the read ends of the service's stdout and stderr pipes and writes what arrives into
// stdout.log and stderr.log with the rotating writer. It runs in a process group of its own, so
// that it outlives the orchestrator and is not reached by signals to the service's group, and it
// ends when both streams have closed (the service and all its descendants are gone).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "util/unique_fd.h"
#include "util/error.h"

namespace corvane {

struct LogRelayRequest {
  std::filesystem::path program;  // the relay executable
  std::filesystem::path stdout_log;
  std::filesystem::path stderr_log;
  std::uint64_t size_limit = 10'485'760;
  std::uint32_t rotated_count = 5;
};

struct LogRelay {
  pid_t pid = 0;
  UniqueFd pidfd;          // readable once the relay has exited (reap it with wait_for_exit)
  UniqueFd stdout_writer;  // the write ends, for the service's standard output and error
  UniqueFd stderr_writer;
};

// Creates both log files (with their parent directory) if missing, creates the two pipes and
// starts the relay on their read ends; the caller hands the write ends to the service's spawn and
// then closes them. Errors are CorvaneError::Process with the system's text.
Result<LogRelay> launch_log_relay(const LogRelayRequest& request);

}  // namespace corvane
