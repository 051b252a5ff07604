// A diagnostic for the shell's tests and benchmarks: with CORVANE_BRIDGE_TRACE=1 in the environment
// the window layer writes what crosses it (pages served, navigations refused, pages loaded, command
// messages and their answers) to standard error, one line each, beginning "corvane-trace: ".
// Off otherwise. Safe from any thread.
#pragma once

#include <string_view>

namespace corvane::desktop {

bool trace_enabled();
void trace(std::string_view line);

}  // namespace corvane::desktop
