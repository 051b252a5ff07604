/*
 * Keeps one process-wide list of paths behind a mutex. Tasks add and withdraw their paths while
 * they run, and the end of the process empties the list and deletes what is left.
 */
#include "startup/exit_cleanup.h"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace corvane::desktop {
namespace {

struct Held {
  std::mutex mu;
  std::vector<std::filesystem::path> paths;
};

// Never destroyed: the process's end may come from any thread at any time.
Held& held() {
  static Held* paths = new Held;
  return *paths;
}

}  // namespace

void remove_at_exit(const std::filesystem::path& path) {
  std::lock_guard lock(held().mu);
  held().paths.push_back(path);
}

void forget_at_exit(const std::filesystem::path& path) {
  std::lock_guard lock(held().mu);
  auto& paths = held().paths;
  // Drops every equal entry, so one call undoes repeated registrations of the same path.
  paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

std::vector<std::filesystem::path> paths_removed_at_exit() {
  std::lock_guard lock(held().mu);
  return held().paths;
}

void run_exit_cleanup() {
  std::vector<std::filesystem::path> paths;
  {
    // Swapping under the lock means a second caller finds an empty list, and the deletion below
    // does not block other threads.
    std::lock_guard lock(held().mu);
    paths.swap(held().paths);
  }
  for (const auto& path : paths) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace corvane::desktop
