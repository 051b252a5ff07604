// start: the port check, the type's start, the fresh marker and its save.
#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <limits>
#include <memory>

#include "platform/port_probe.h"
#include "platform/stop_unrecorded.h"
#include "reconciler/controller/service_controller.h"
#include "util/log.h"
#include "util/repeated_lines.h"

namespace corvane {
namespace {

// The delay before the first health check; zero when its text does not parse.
Duration first_check_delay(const HealthCheckConfig& check) {
  auto delay = check.delay_duration();
  if (!delay || *delay < Duration::zero()) return Duration::zero();
  return *delay;
}

InstanceMarker fresh_marker(const Service& service, std::optional<ProcessInfo> process,
                            std::optional<StaticInfo> static_info, RestartInfo restart) {
  const Timestamp now = now_utc();
  InstanceMarker marker;
  marker.service_name = service.name;
  marker.service_type = std::string(to_string(service.config.service_type()));
  marker.service_runtime_hash = service.calculate_runtime_hash();
  marker.process = std::move(process);
  marker.static_info = std::move(static_info);
  marker.restart = std::move(restart);
  marker.health.next_check = later_by(now, first_check_delay(service.health_check));
  marker.created_at = now;
  marker.updated_at = now;
  return marker;
}

// A restart's record as of `now`: the same backoff, counted from `now` rather than from the
// moment its restart was decided.
void count_restart_from(RestartInfo& restart, Timestamp now) {
  if (!restart.last_restart) return;
  if (restart.next_eligible) {
    const Duration backoff = std::max(*restart.next_eligible - *restart.last_restart, Duration::zero());
    restart.next_eligible = later_by(now, backoff);
  }
  restart.last_restart = now;
}

// The owner of `port` among the markers, under the name by which the store holds each one.
std::optional<std::string> marker_owner(const MarkerMap& markers, std::uint16_t port) {
  std::optional<std::string> owner;
  for (const auto& [name, marker] : markers) {
    std::optional<std::uint16_t> claimed;
    if (marker.service_type == "binary" && marker.process) claimed = marker.process->port;
    if (marker.service_type == "static" && marker.static_info) claimed = marker.static_info->port;
    if (claimed == port) owner = name;
  }
  return owner;
}

// True when the table shows no socket holding `port` (a table that cannot be read shows nothing).
bool is_free(const platform::SocketTable& table, std::uint16_t port) {
  auto holder = platform::find_port_holder(table, port);
  return holder && holder->kind == platform::PortHolder::Kind::Free;
}

// What became of a fresh marker's save, of the release of the held program after it and of the
// marker's syncs after that.
struct SaveAndRelease {
  Status saved;
  Status released;
  Status deleted;  // the marker's removal when the program did not run
  Status synced;   // the marker's syncs once the program runs
};

}  // namespace

std::shared_ptr<SharedOwnScan> ServiceController::share_own_scan(SharedOwnScan::Clock::duration life) {
  auto scan = std::make_shared<SharedOwnScan>(life);
  std::lock_guard lock(shared_scans_mu_);
  for (const std::string& name : starts_under_way_) scan->note_start(name);
  std::erase_if(shared_scans_, [](const std::weak_ptr<SharedOwnScan>& held) { return held.expired(); });
  shared_scans_.push_back(scan);
  return scan;
}

ServiceController::StartUnderWay::StartUnderWay(ServiceController& controller, std::string name)
    : controller_(controller), name_(std::move(name)) {
  std::lock_guard lock(controller_.shared_scans_mu_);
  controller_.starts_under_way_.insert(name_);
  for (const std::weak_ptr<SharedOwnScan>& held : controller_.shared_scans_) {
    if (std::shared_ptr<SharedOwnScan> scan = held.lock()) scan->note_start(name_);
  }
}

ServiceController::StartUnderWay::~StartUnderWay() {
  std::lock_guard lock(controller_.shared_scans_mu_);
  controller_.starts_under_way_.erase(controller_.starts_under_way_.find(name_));
}

boost::asio::awaitable<Status> ServiceController::stop_unrecorded(const Service& service, SharedOwnScan* shared,
                                                                  std::optional<Duration> grace) {
  const std::string& name = service.name;
  auto look = [this, name, shared]() -> Result<std::vector<std::uint32_t>> {
    const platform::OwnIdentity own = own_identity(name, nullptr);
    if (shared && shared->shows_none_of(name, own, *context_.process_env)) return std::vector<std::uint32_t>{};
    auto marker = store_->load(name);
    // A marker that cannot be read may record any of them: nothing is stopped, and no start
    // follows that could run a second copy.
    if (!marker) return fail(std::move(marker.error()));
    std::vector<std::uint32_t> found = platform::find_own_processes(*context_.process_env, own);
    if (*marker && (*marker)->process) std::erase(found, (*marker)->process->pid);
    return found;
  };
  auto looking = async::run_blocking(context_.blocking, std::move(look));
  const Result<std::vector<std::uint32_t>> found = co_await std::move(looking);
  if (!found) co_return fail(found.error());
  co_return co_await platform::stop_unrecorded_processes(*context_.process_env, name, *found,
                                                         grace.value_or(service.shutdown_timeout_duration()),
                                                         own_identity(name, nullptr));
}

boost::asio::awaitable<Status> ServiceController::check_port(const Service& service, std::uint16_t port) {
  // A bind can also fail for sockets that hold no port, such as connections of an earlier
  // listener left in TIME_WAIT: the socket table says whether anything holds it.
  if (platform::can_listen_on(port) || is_free(process_env().socket_table(), port)) {
    log::debug(kControllerTarget, "Port {} is available", port);
    co_return Status{};
  }
  // (lambda and awaitable kept in locals: g++ 12 mishandles such temporaries in a co_await)
  auto load = [store = store_] { return store->load_all_internal(true); };
  auto loading = async::run_blocking(context_.blocking, std::move(load));
  auto markers = co_await std::move(loading);
  if (!markers) co_return fail(markers.error());
  if (auto owner = marker_owner(**markers, port)) {
    co_return fail(
        CorvaneError::service(service.name, fmt::format("Port {} is already in use by service '{}'", port, *owner)));
  }
  co_return fail(
      CorvaneError::service(service.name, fmt::format("Port {} is already in use by an unknown process", port)));
}

boost::asio::awaitable<Result<ServiceInstance>> ServiceController::start(const Service& service, RestartInfo restart,
                                                                         SharedOwnScan* shared) {
  const std::string& name = service.name;
  // Once per instance: a start that fails again and again (a taken port) says so once.
  log::info_on_change(kControllerTarget, {name, "starting"}, "Starting service: {}", name);
  if (Status cleared = co_await stop_unrecorded(service, shared); !cleared) co_return fail(cleared.error());
  // From here on this start may make processes of the service that no reading made so far shows.
  const StartUnderWay under_way(*this, name);
  const std::optional<std::uint16_t> port = service.config.port();
  if (port) {
    Status free = co_await check_port(service, *port);
    if (!free) co_return fail(free.error());
  }

  std::optional<ProcessInfo> process;
  std::optional<StaticInfo> static_info;
  auto held = std::make_shared<platform::SpawnedChild>();
  if (service.config.static_config()) {
    auto started = co_await start_static(service);
    if (!started) co_return fail(started.error());
    static_info = std::move(*started);
  } else {
    auto started = co_await start_binary(service);
    if (!started) co_return fail(started.error());
    process = std::move(started->info);
    *held = std::move(started->child);
  }

  // The held program runs once its marker is in place; without the marker nothing would know of
  // it, so a failed save drops the hold and the program never runs. The marker's syncs come after
  // the release, off the way from a start to its program: a crash of this process keeps the file
  // (the page cache outlives it), and a power loss ends the program along with it.
  InstanceMarker marker = fresh_marker(service, process, static_info, std::move(restart));
  auto save = [store = store_, marker = std::move(marker), held]() mutable -> SaveAndRelease {
    count_restart_from(marker.restart, now_utc());
    SaveAndRelease outcome{store->save(marker, InstanceStore::Change::SyncLater), {}};
    if (!outcome.saved) {
      held->hold.reset();
      return outcome;
    }
    outcome.released = platform::release(*held);
    if (!outcome.released) {
      outcome.deleted = store->delete_marker(marker.service_name);
      return outcome;
    }
    outcome.synced = store->sync_marker(marker.service_name);
    return outcome;
  };
  auto saving = async::run_blocking(context_.blocking, std::move(save));
  SaveAndRelease outcome = co_await std::move(saving);
  if (!outcome.saved) {
    if (static_info) co_await shut_down_static_server(name);
    co_return fail(outcome.saved.error());
  }
  if (!outcome.released) {
    if (!outcome.deleted) {
      log::warn(kControllerTarget, "Failed to delete the marker of service '{}' whose program did not run: {}", name,
                outcome.deleted.error().to_string());
    }
    co_return fail(CorvaneError::service(name, "Failed to spawn process: " + outcome.released.error().message()));
  }
  if (!outcome.synced) {
    // The program runs and its marker is in place: only a power loss could take the marker back.
    log::warn(kControllerTarget, "The marker of service '{}' is in place but not synced: {}", name,
              outcome.synced.error().to_string());
  }

  ServiceStatus status;
  if (process) {
    status = ServiceStatus::from_process_info(*process, process->port);
  } else {
    status.state = ServiceState::Running;
    status.port = static_info->port;
    status.started_at = static_info->mounted_at;
  }
  log::info(kControllerTarget, "Service '{}' started successfully", name);
  co_return ServiceInstance{service, std::move(status)};
}

}  // namespace corvane
