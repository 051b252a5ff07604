// The paths the process removes when it ends through exit_now or a restart (graceful_shutdown.h,
// restart.h): the work directories of tasks that the end cuts short (an update's download), which
// would otherwise stay behind, since neither runs the tasks' destructors.
//
// Thread-safe; a path is removed with all it holds, errors ignored.
#pragma once

#include <filesystem>
#include <vector>

namespace corvane::desktop {

// `path` is removed at the process's end unless forgotten first.
void remove_at_exit(const std::filesystem::path& path);
// The task removed `path` itself (or keeps it): the end leaves it alone.
void forget_at_exit(const std::filesystem::path& path);
// The paths held now, in the order they were given.
std::vector<std::filesystem::path> paths_removed_at_exit();
// Removes every path held and forgets them: exit_now and restart_now call it.
void run_exit_cleanup();

}  // namespace corvane::desktop
