// Starting the log relay of a binary service: a small process of ours (corvane-log-relay) that
// holds the read ends of the service's stdout and stderr pipes and writes what arrives into
// stdout.log and stderr.log with the rotating writer. It runs in a process group of its own, so
// that it outlives the orchestrator and is not reached by signals to the service's group, and it
// ends when both streams have closed (the service and all its descendants are gone). It works in
// "/" and writes its own rare warnings (a log write failed) to the warnings file of the request,
// never to the orchestrator's standard error: a parent waiting for the end of that stream would
// otherwise wait for every service.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/unique_fd.h"
#include "util/error.h"

namespace corvane {

struct LogRelayRequest {
  std::filesystem::path program;  // the relay executable
  std::filesystem::path stdout_log;
  std::filesystem::path stderr_log;
  std::uint64_t size_limit = 10'485'760;
  std::uint32_t rotated_count = 5;
  // Where the relay's warnings go (appended, 0600, emptied first when above kRelayWarningsLimit);
  // /dev/null when empty or when it cannot be opened.
  std::filesystem::path warnings_log;
};

inline constexpr std::uint64_t kRelayWarningsLimit = 1'048'576;
// The name of the warnings file in a service's directory.
inline constexpr std::string_view kRelayWarningsName = "log-relay.log";

struct LogRelay {
  pid_t pid = 0;
  UniqueFd pidfd;          // readable once the relay has exited (reap it with wait_for_exit)
  UniqueFd stdout_writer;  // the write ends, for the service's standard output and error
  UniqueFd stderr_writer;
};

// Creates both log files (with their parent directory) if missing, creates the two pipes and
// starts the relay on their read ends; the caller hands the write ends to the service's spawn and
// then closes them. A log file that cannot be created fails the launch (a service is not started
// without its logs). Errors are CorvaneError::Process:
//   "Cannot create directory '{dir}': {errno}", "Cannot create log file '{path}': {errno}",
//   "Cannot create pipe: {errno}", and the texts of platform::spawn.
Result<LogRelay> launch_log_relay(const LogRelayRequest& request);

}  // namespace corvane
