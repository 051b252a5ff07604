// restart_now: the application's restart, after which a new instance runs in place of this one.
//
// The standard streams are flushed and the process image is replaced by `program` run with `argv`
// (argv[0] first) and the same environment (platform/replace_process.h): the process keeps its id
// and its standard streams, and every other descriptor closes (the single-instance lock among
// them, so the new instance takes it). Nothing else of this instance
// runs: no destructor and no graceful shutdown. When the program cannot be run, "❌ Failed to
// restart {program}: {reason}" goes to standard error and the process ends with status 1.
// Callable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::desktop {

[[noreturn]] void restart_now(const std::filesystem::path& program, const std::vector<std::string>& argv);

}  // namespace corvane::desktop
