// Running a service manager's command-line client (launchctl, systemctl): the program found on
// PATH, given an argument vector, run to its end on the calling thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/run_program.h"

namespace corvane::desktop {

// The run, whatever its exit status; fails only when the program cannot be run, with the spawn
// layer's text ("Process error: Cannot start 'launchctl': ENOENT: No such file or directory").
std::expected<platform::ProgramRun, std::string> run_manager_client(const std::string& program,
                                                                    const std::vector<std::string>& arguments);

// As run_manager_client, and a run that does not end with status 0 fails with
// "Command failed with exit code {code}: {output}", {output} being its standard error trimmed of
// white space, else its standard output trimmed, else "Failed to execute command with no output".
// A run ended by a signal has the code -1.
std::expected<platform::ProgramRun, std::string> run_manager_command(const std::string& program,
                                                                     const std::vector<std::string>& arguments);

// The outcome of a run above without its output.
std::expected<void, std::string> ran(const std::expected<platform::ProgramRun, std::string>& run);

}  // namespace corvane::desktop
