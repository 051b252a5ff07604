// Running a service manager's command-line client (launchctl, systemctl): the program found on
// PATH, given an argument vector, run on the calling thread until it ends or its time limit does.
// A client that hangs (a manager that never answers) is killed at the limit, with what it started,
// and the run fails, so that no caller waits for it for good.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "platform/run_program.h"

namespace corvane::desktop {

// The time limit of every run of a client.
inline constexpr std::chrono::milliseconds kManagerCommandLimit{10'000};

// The run, whatever its exit status; fails only when the program cannot be run, with the spawn
// layer's text ("Process error: Cannot start 'launchctl': ENOENT: No such file or directory"), or
// when it has not ended within `limit`: "Operation timed out: 'systemctl' did not end within 10s
// and was killed".
std::expected<platform::ProgramRun, std::string> run_manager_client(
    const std::string& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds limit = kManagerCommandLimit);

// As run_manager_client, and a run that does not end with status 0 fails with
// "Command failed with exit code {code}: {output}", {output} being its standard error trimmed of
// white space, else its standard output trimmed, else "Failed to execute command with no output".
// A run ended by a signal has the code -1.
std::expected<platform::ProgramRun, std::string> run_manager_command(
    const std::string& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds limit = kManagerCommandLimit);

// The failure text of a run that did not end with status 0, as run_manager_command gives it.
std::string run_manager_failure(const platform::ProgramRun& run);

// The outcome of a run above without its output.
std::expected<void, std::string> ran(const std::expected<platform::ProgramRun, std::string>& run);

}  // namespace corvane::desktop
