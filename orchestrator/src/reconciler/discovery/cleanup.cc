// cleanup_dead: what a dead instance leaves behind, removed under the service's lock.
#include <system_error>

#include "reconciler/discovery/instance_discovery.h"
#include "util/log.h"
#include "util/path_within.h"

namespace corvane {
namespace {

// The same instance: a restart in between writes a marker with another creation time, process or
// content directory.
bool same_instance(const InstanceMarker& current, const InstanceMarker& verified) {
  // A marker without a process gives nullopt, so two static markers agree here and are told apart
  // by creation time and path, while a marker with PID 40 never equals one that has no process.
  const auto pid = [](const InstanceMarker& m) { return m.process ? std::optional(m.process->pid) : std::nullopt; };
  const auto content = [](const InstanceMarker& m) {
    return m.static_info ? std::optional(m.static_info->extracted_path) : std::nullopt;
  };
  return current.created_at == verified.created_at && pid(current) == pid(verified) &&
         content(current) == content(verified);
}

}  // namespace

// Needs marker.static_info to be set, as it is dereferenced unchecked; cleanup_dead_held tests it
// first. A refused or failed removal is only logged, so the marker is still deleted afterwards.
boost::asio::awaitable<void> InstanceDiscovery::remove_static_content(const InstanceMarker& marker) const {
  const std::filesystem::path& path = marker.static_info->extracted_path;
  const std::string& name = marker.service_name;
  // Captures copies because it runs on the blocking pool. Both paths are resolved before they are
  // compared, so the test does not rest on how the marker spells its path.
  auto locate = [path, cache = service_cache_dir(name)]() -> std::pair<std::optional<std::filesystem::path>, bool> {
    std::optional<std::filesystem::path> content = resolved_path(path);
    std::optional<std::filesystem::path> root = resolved_path(cache);
    // If the cache directory does not resolve, the flag is false and the content is kept.
    return {content, content && root && lies_below(*content, *root)};
  };
  auto locating = async::run_blocking(context_.blocking, std::move(locate));
  auto [content, inside] = co_await std::move(locating);
  // Tested before the flag, which is also false for missing content and would otherwise log a
  // misleading warning.
  if (!content) co_return;  // already gone
  if (!inside) {
    log::warn(kDiscoveryTarget,
              "Not removing static content at {}: it lies outside the cache directory of service '{}'",
              path.native(), name);
    co_return;
  }
  log::debug(kDiscoveryTarget, "Removing extracted static content at: {}", path.native());
  // Deletes the resolved path that passed the check, not the recorded one.
  auto remove = [target = *content]() -> std::error_code {
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
    return ec;
  };
  std::string failure;
  try {
    auto removing = async::run_blocking(context_.blocking, std::move(remove));
    if (std::error_code ec = co_await std::move(removing)) failure = ec.message();
  } catch (const std::exception&) {
    failure = "background task failed";
  }
  if (!failure.empty())
    log::warn(kDiscoveryTarget, "Failed to remove static content at {}: {}", path.native(), failure);
}

boost::asio::awaitable<Result<std::optional<InstanceMarker>>> InstanceDiscovery::cleanup_dead(
    const InstanceMarker& verified) const {
  const std::string& name = verified.service_name;
  log::info(kDiscoveryTarget, "Cleaning up dead instance marker for service: {}", name);
  // The guard lives in this coroutine's frame, so the lock is held until the awaited clean-up
  // below has finished.
  async::KeyedMutex::Guard guard = co_await context_.service_locks->lock(name);
  co_return co_await cleanup_dead_held(verified);
}

boost::asio::awaitable<Result<std::optional<InstanceMarker>>> InstanceDiscovery::cleanup_dead_held(
    const InstanceMarker& verified) const {
  const std::string& name = verified.service_name;
  // The marker is loaded again because it may have changed between verification and getting the
  // lock.
  auto load = [store = store_, name] { return store->load(name); };
  auto loading = async::run_blocking(context_.blocking, std::move(load));
  Result<std::optional<InstanceMarker>> current = co_await std::move(loading);
  std::optional<InstanceMarker> removed;
  if (current && *current) {
    if (!same_instance(**current, verified)) {
      log::info(kDiscoveryTarget, "Instance marker of service '{}' was replaced since it was verified; keeping it",
                name);
      co_return std::optional<InstanceMarker>{};
    }
    // Content goes before the marker, which holds its path. If deleting the marker then fails, a
    // later attempt finds the content gone and moves on to the marker.
    if ((*current)->static_info) co_await remove_static_content(**current);
    removed = std::move(*current);
  }

  // Also reached when no marker was found; removed then stays empty.
  auto remove = [store = store_, name] { return store->delete_marker(name); };
  auto removing = async::run_blocking(context_.blocking, std::move(remove));
  Status deleted = co_await std::move(removing);
  if (!deleted) co_return fail(std::move(deleted.error()));
  log::info(kDiscoveryTarget, "Cleaned up dead instance marker for service: {}", name);
  co_return removed;
}

}  // namespace corvane
