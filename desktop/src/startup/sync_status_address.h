// Where the page reads the status of the manifest's sync service "replid": the service's own port
// on localhost, so the page's content security policy has to name it among its connection sources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::desktop {

inline constexpr std::string_view kSyncServiceName = "replid";

// "http://localhost:{port}": the port of the service "replid" in the newest manifest of the history
// in `data_dir` (the manifest that the orchestrator of either mode applied last; both work on that
// directory). None when the directory holds no history file, when the history cannot be read or
// holds no manifest, or when the manifest has no such service or gives it no port. A directory
// without a history file is left as it is (nothing is created). Blocking: one read of the history,
// which waits up to 5 s while another connection writes.
std::optional<std::string> sync_status_address(const std::filesystem::path& data_dir);

}  // namespace corvane::desktop
