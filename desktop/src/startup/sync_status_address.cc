/*
 * Finds the sync service in the newest stored manifest and builds its localhost address, giving up
 * with no value at the first step that yields nothing.
 */
#include "startup/sync_status_address.h"

#include <system_error>

#include "orchestrator/store.h"

namespace corvane::desktop {

std::optional<std::string> sync_status_address(const std::filesystem::path& data_dir) {
  std::error_code error;
  // Has to come before the open, which would create a missing history. The error_code overload
  // answers false where the other would throw.
  if (!std::filesystem::is_regular_file(data_dir / Store::kFileName, error)) return std::nullopt;
  auto store = Store::with_config(StoreConfig{data_dir});
  if (!store) return std::nullopt;
  auto latest = (*store)->get_latest_manifest();
  if (!latest || !*latest) return std::nullopt;
  const auto service = (*latest)->services.find(std::string(kSyncServiceName));
  if (service == (*latest)->services.end() || service->second.template_port() == 0) return std::nullopt;
  return "http://localhost:" + std::to_string(service->second.template_port());
}

}  // namespace corvane::desktop
