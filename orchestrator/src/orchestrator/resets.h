// The three resets of Orchestrator (defined in resets.cc). Each is refused while is_running()
// gives true, with CorvaneError::State "Cannot reset {database|cache|data} while orchestrator is
// running", and then touches nothing; so is each once the reconciler's directory claim is lost,
// with the claim's failure (another orchestrator may have the directory). They log nothing of
// their own. Each holds the lifecycle
// lock from that test to its end, so a start or stop waits for it (lifecycle.h).
//
// reset_database: Store::reset (every manifest and the overrides).
// reset_cache / reset_data, for the configured directory d:
//   - refused with State "Refusing to reset {cache|data} directory '{d}': {reason}" when d is "/",
//     the home directory, or a path that exists and is not a directory (reasons "it is the root
//     directory", "it is the home directory", "it is not a directory");
//   - refused with State "Cannot reset {cache|data} while services are running: {names}" when
//     instance discovery still finds live instances (their processes would run on untracked);
//   - removes d with everything below it (State "Failed to remove {cache|data} directory: {e}")
//     and creates it again with its parents (State "Failed to recreate {cache|data} directory:
//     {e}"); a missing d is simply created. The data directory is emptied in place instead and
//     keeps its lock file (data_dir_lock.h), so the orchestrator holds the directory throughout.
// reset_cache also forgets the finished downloads, so the next start downloads again. reset_data
// closes the history store first and reopens it (an empty corvane.db) afterwards, so later
// manifests and overrides go to the new file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "orchestrator/orchestrator.h"
#include "util/error.h"

namespace corvane {

// Whether a reset may remove `dir`: none when it may, else the reason text above.
std::optional<std::string> unsafe_reset_target(const std::filesystem::path& dir);

// Removes `dir` with its contents when it exists and creates it again with its parents; `what`
// is "cache" or "data" in the error texts. With `keep`, a directory is emptied in place, all but
// its entry named `keep`.
Status remove_and_recreate(const std::filesystem::path& dir, std::string_view what,
                           std::optional<std::string_view> keep = std::nullopt);

}  // namespace corvane
