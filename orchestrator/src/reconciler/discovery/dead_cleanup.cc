// DeadCleanup: what a dead instance leaves behind, removed under the service's lock: the members
// of its process group that outlived their leader and its processes that left that group, its
// static content, its marker.
#include "reconciler/discovery/dead_cleanup.h"

#include <boost/asio/this_coro.hpp>
#include <system_error>

#include "platform/stop.h"
#include "platform/stop_unrecorded.h"
#include "reconciler/controller/service_controller.h"
#include "util/async/task.h"
#include "util/log.h"
#include "util/path_within.h"

namespace corvane {
namespace {

// What a clean-up needs, by value: it runs in a task of its own that may outlive its caller.
struct CleanupParts {
  std::shared_ptr<InstanceStore> store;
  DiscoveryContext context;
  std::shared_ptr<async::KeyedMutex> service_locks;
  Duration grace;
  std::shared_ptr<SharedOwnScan> scan;  // may be null
};

// The same instance: a restart in between writes a marker with another creation time, process or
// content directory.
bool same_instance(const InstanceMarker& current, const InstanceMarker& verified) {
  const auto pid = [](const InstanceMarker& m) { return m.process ? std::optional(m.process->pid) : std::nullopt; };
  const auto content = [](const InstanceMarker& m) {
    return m.static_info ? std::optional(m.static_info->extracted_path) : std::nullopt;
  };
  return current.created_at == verified.created_at && pid(current) == pid(verified) &&
         content(current) == content(verified);
}

std::filesystem::path cache_dir_of(const DiscoveryContext& context, const std::string& name) {
  return context.cache_dir / "services" / name;
}

boost::asio::awaitable<void> remove_static_content(const DiscoveryContext& context, const InstanceMarker& marker) {
  const std::filesystem::path& path = marker.static_info->extracted_path;
  const std::string& name = marker.service_name;
  auto locate = [path, cache = cache_dir_of(context, name)]() -> std::pair<std::optional<std::filesystem::path>, bool> {
    std::optional<std::filesystem::path> content = resolved_path(path);
    std::optional<std::filesystem::path> root = resolved_path(cache);
    return {content, content && root && lies_below(*content, *root)};
  };
  auto locating = async::run_blocking(context.blocking, std::move(locate));
  auto [content, inside] = co_await std::move(locating);
  if (!content) co_return;  // already gone
  if (!inside) {
    log::warn(kDiscoveryTarget,
              "Not removing static content at {}: it lies outside the cache directory of service '{}'", path.native(),
              name);
    co_return;
  }
  log::debug(kDiscoveryTarget, "Removing extracted static content at: {}", path.native());
  auto remove = [target = *content]() -> std::error_code {
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
    return ec;
  };
  std::string failure;
  try {
    auto removing = async::run_blocking(context.blocking, std::move(remove));
    if (std::error_code ec = co_await std::move(removing)) failure = ec.message();
  } catch (const std::exception&) {
    failure = "background task failed";
  }
  if (!failure.empty())
    log::warn(kDiscoveryTarget, "Failed to remove static content at {}: {}", path.native(), failure);
}

// What the recorded process left running once it ended, stopped as a stop on request stops the
// group: SIGTERM, then SIGKILL after the service's shutdown timeout. First the members of its
// process group that outlived it (a launcher that started its server in the background and
// exited), then the service's processes outside that group (a child that went to a group or a
// session of its own: platform::find_own_processes). Nothing is signalled while the leader runs or
// when its PID now names a stranger.
boost::asio::awaitable<Status> stop_leftovers(const DiscoveryContext& context, const InstanceMarker& marker,
                                              Duration grace, std::shared_ptr<SharedOwnScan> scan) {
  const ProcessInfo& process = *marker.process;
  const std::string& name = marker.service_name;
  if (!platform::check_pid_guard(process.pid)) co_return Status{};
  platform::ProcessEnv& env = *context.process_env;
  platform::OwnIdentity own{context.data_dir / "services" / name, cache_dir_of(context, name), process.started_at,
                            recorded_kernel_start(process)};
  if (platform::identify_process(env, process.pid, own) != platform::ProcessIdentity::Gone) co_return Status{};
  if (co_await platform::group_state(env, process.pid) == platform::GroupState::Running) {
    log::warn(kDiscoveryTarget,
              "The process of service '{}' (PID {}) ended while members of its process group still run; stopping them",
              name, process.pid);
    platform::StopRequest request;
    request.service = name;
    request.pid = process.pid;
    request.grace = grace;
    request.own = own;
    if (Status stopped = co_await platform::stop_process(env, std::move(request)); !stopped) co_return stopped;
  }
  own.started_at.reset();
  own.kernel_start.reset();
  auto look = [env = context.process_env, own, scan, name]() -> std::vector<std::uint32_t> {
    if (scan && scan->shows_none_of(name, own, *env)) return {};
    return platform::find_own_processes(*env, own);
  };
  auto looking = async::run_blocking(context.blocking, std::move(look));
  std::vector<std::uint32_t> strays = co_await std::move(looking);
  co_return co_await platform::stop_unrecorded_processes(env, name, std::move(strays), grace, std::move(own));
}

boost::asio::awaitable<Result<std::optional<InstanceMarker>>> cleanup_held(CleanupParts parts,
                                                                           InstanceMarker verified) {
  const std::string& name = verified.service_name;
  auto load = [store = parts.store, name] { return store->load(name); };
  auto loading = async::run_blocking(parts.context.blocking, std::move(load));
  Result<std::optional<InstanceMarker>> current = co_await std::move(loading);
  if (!current) co_return fail(std::move(current.error()));  // a marker that cannot be read stays
  std::optional<InstanceMarker> removed;
  if (current && *current) {
    if (!same_instance(**current, verified)) {
      log::info(kDiscoveryTarget, "Instance marker of service '{}' was replaced since it was verified; keeping it",
                name);
      co_return std::optional<InstanceMarker>{};
    }
    // The marker goes only once no member of its group runs: while one does, it is the record
    // that lets the next attempt (and a stop on request) find them.
    if ((*current)->process) {
      if (Status stopped = co_await stop_leftovers(parts.context, **current, parts.grace, parts.scan); !stopped) {
        co_return fail(std::move(stopped.error()));
      }
    }
    if ((*current)->static_info) co_await remove_static_content(parts.context, **current);
    removed = std::move(*current);
  }

  auto remove = [store = parts.store, name] { return store->delete_marker(name); };
  auto removing = async::run_blocking(parts.context.blocking, std::move(remove));
  Status deleted = co_await std::move(removing);
  if (!deleted) co_return fail(std::move(deleted.error()));
  log::info(kDiscoveryTarget, "Cleaned up dead instance marker for service: {}", name);
  co_return removed;
}

}  // namespace

DeadCleanup::DeadCleanup(std::shared_ptr<InstanceStore> store, DiscoveryContext context,
                         std::shared_ptr<async::KeyedMutex> service_locks)
    : store_(std::move(store)), context_(std::move(context)), service_locks_(std::move(service_locks)) {}

boost::asio::awaitable<Result<std::optional<InstanceMarker>>> DeadCleanup::cleanup_dead(const InstanceMarker& verified,
                                                                                        Duration grace) const {
  log::info(kDiscoveryTarget, "Cleaning up dead instance marker for service: {}", verified.service_name);
  // In a task of its own that holds the service's lock to its end: a caller whose wait is cut
  // short (a pass at its time limit) never leaves a group half stopped and unlocked.
  auto work = [](CleanupParts parts,
                 InstanceMarker verified) -> boost::asio::awaitable<Result<std::optional<InstanceMarker>>> {
    async::KeyedMutex::Guard guard = co_await parts.service_locks->lock(verified.service_name);
    co_return co_await cleanup_held(std::move(parts), std::move(verified));
  };
  boost::asio::any_io_executor io = co_await boost::asio::this_coro::executor;
  async::TaskHandle<Result<std::optional<InstanceMarker>>> task =
      async::spawn(io, work(CleanupParts{store_, context_, service_locks_, grace}, verified));
  co_return co_await task.join();
}

boost::asio::awaitable<Result<std::optional<InstanceMarker>>> DeadCleanup::cleanup_dead_held(
    const InstanceMarker& verified, Duration grace, std::shared_ptr<SharedOwnScan> scan) const {
  // (the parts kept in a local: g++ 12 mishandles such temporaries in a co_await)
  CleanupParts parts{store_, context_, service_locks_, grace, std::move(scan)};
  co_return co_await cleanup_held(std::move(parts), verified);
}

boost::asio::awaitable<std::vector<InstanceMarker>> DeadCleanup::clean_up(const std::vector<DeadInstance>& dead,
                                                                          GraceOf grace_of) const {
  std::vector<InstanceMarker> ended;
  for (const DeadInstance& one : dead) {
    const std::string& name = one.marker.service_name;
    const Duration grace = grace_of ? grace_of(name) : kLeftoverGroupGrace;
    Result<std::optional<InstanceMarker>> removed = co_await cleanup_dead(one.marker, grace);
    // Said only of an end that nobody asked for: a stop or a restart of the service that ran
    // meanwhile removed or replaced the marker (under the lock the clean-up waited for).
    if (removed && *removed) log::warn(kDiscoveryTarget, "Service '{}' is no longer running", name);
    if (!removed) {
      log::error(kDiscoveryTarget, "Failed to cleanup dead service '{}': {}", name, removed.error().to_string());
    } else if (one.ended && *removed) {
      ended.push_back(std::move(**removed));
    }
  }
  co_return ended;
}

}  // namespace corvane
