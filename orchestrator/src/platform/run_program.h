// Running a short-lived program to its end on the calling thread, with both of its outputs captured:
// for tools such as a service manager's command-line client, which answer on standard error.
//
// The program is looked up on PATH when it is a bare name and gets `arguments` as its argument
// vector: no shell ever reads them. It runs in our own environment, working directory and process
// group, with stdin on /dev/null. Its outputs are read while it runs, so a chatty program never
// stalls on a full pipe; once it has exited, what its pipes still hold is read and the rest is left
// to whatever (a background child of its own) still writes there.
//
// With a time limit the program gets a process group of its own instead; when it has not ended
// within the limit, that whole group is killed (SIGKILL) and reaped, and the run fails.
//
// Blocking: call it from a worker thread, never from an event loop's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "util/error.h"

namespace corvane::platform {

struct ProgramRun {
  ExitStatus status;
  std::string standard_output;
  std::string standard_error;
};

// Errors are spawn()'s ("Cannot start '{program}': {errno}", ...), CorvaneError::Process
// "Cannot wait for PID {pid}: {errno}" when the wait fails (the child is then killed and reaped),
// and CorvaneError::Timeout "'{program}' did not end within {limit} and was killed" (the limit as
// format_duration_short writes it: "10s", "300ms").
Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& arguments,
                               std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

}  // namespace corvane::platform
