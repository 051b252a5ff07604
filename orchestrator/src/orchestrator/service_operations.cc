#include "orchestrator/service_operations.h"

#include <chrono>

#include "util/async/runtime.h"
#include "util/log.h"

namespace corvane {
namespace {

constexpr auto kRestartPause = std::chrono::milliseconds(100);

Status wrapped(const std::string& name, std::string_view what, Status result) {
  if (result) return result;
  return fail(CorvaneError::service(name, std::string(what) + result.error().to_string()));
}

// True when the marker records a binary service's process that is alive and the service's own; the
// store's error when the marker cannot be read (then nothing may start).
boost::asio::awaitable<Result<bool>> recorded_process_alive(const Reconciler& reconciler, const std::string& name) {
  auto load = [store = reconciler.store(), name] { return store->load(name); };
  auto loading = async::run_blocking(reconciler.blocking(), std::move(load));
  Result<std::optional<InstanceMarker>> marker = co_await std::move(loading);
  if (!marker) co_return fail(std::move(marker.error()));
  if (!*marker || (*marker)->service_type != "binary" || !(*marker)->process) co_return false;
  auto probe = [discovery = reconciler.discovery(), name, process = *(*marker)->process] {
    return discovery->verify_process_identity(name, process);
  };
  auto probing = async::run_blocking(reconciler.blocking(), std::move(probe));
  co_return co_await std::move(probing);
}

// The start's work; the caller holds the service's lock.
boost::asio::awaitable<Status> start_held(const Reconciler& reconciler, const std::string& name) {
  const std::shared_ptr<const Manifest> manifest = reconciler.manifest();
  const Service* found = nullptr;
  if (manifest) {
    if (auto it = manifest->services.find(name); it != manifest->services.end()) found = &it->second;
  }
  if (!found) co_return fail(CorvaneError::service_not_found(name));
  const Service service = *found;
  const Result<bool> alive = co_await recorded_process_alive(reconciler, name);
  if (!alive) co_return fail(alive.error());
  if (*alive) co_return fail(CorvaneError::service(name, "Service is already running"));
  Result<ServiceInstance> started = co_await reconciler.start_on_request(service);
  if (!started) co_return fail(std::move(started.error()));
  log::info(kReconcilerTarget, "Service '{}' started", name);
  co_return Status{};
}

// The stop's work; the caller has asked for the stop and holds the service's lock.
boost::asio::awaitable<Status> stop_held(const Reconciler& reconciler, const std::string& name) {
  const Duration timeout =
      parse_duration(reconciler.config().forced_shutdown_timeout).value_or(std::chrono::seconds(30));
  Status stopped = co_await reconciler.stop_on_request(name, timeout);
  if (!stopped) co_return stopped;
  log::info(kReconcilerTarget, "Service '{}' stopped", name);
  co_return Status{};
}

boost::asio::awaitable<Status> start_locked(Reconciler reconciler, std::string name) {
  if (Status held = reconciler.directory_claim().check(); !held) co_return wrapped(name, "Failed to start: ", held);
  async::KeyedMutex::Guard guard = co_await reconciler.service_locks().lock(name);
  Status started = co_await start_held(reconciler, name);
  co_return wrapped(name, "Failed to start: ", std::move(started));
}

// What a stop and a restart begin with: the directory claim, the stop asked for (whatever
// follows), then the service's lock.
boost::asio::awaitable<Result<async::KeyedMutex::Guard>> begin_stop(const Reconciler& reconciler,
                                                                    const std::string& name) {
  if (Status held = reconciler.directory_claim().check(); !held) {
    co_return fail(wrapped(name, "Failed to stop: ", std::move(held)).error());
  }
  reconciler.request_stop(name);
  co_return co_await reconciler.service_locks().lock(name);
}

boost::asio::awaitable<Status> stop_locked(Reconciler reconciler, std::string name) {
  Result<async::KeyedMutex::Guard> guard = co_await begin_stop(reconciler, name);
  if (!guard) co_return fail(std::move(guard.error()));
  Status stopped = co_await stop_held(reconciler, name);
  co_return wrapped(name, "Failed to stop: ", std::move(stopped));
}

// Stop, pause and start under one hold of the service's lock: no other start or stop comes between.
boost::asio::awaitable<Status> restart_locked(Reconciler reconciler, std::string name) {
  Result<async::KeyedMutex::Guard> guard = co_await begin_stop(reconciler, name);
  if (!guard) co_return fail(std::move(guard.error()));
  Status stopped = co_await stop_held(reconciler, name);
  Status restarted = wrapped(name, "Failed to stop: ", std::move(stopped));
  if (restarted) {
    co_await async::sleep_for(kRestartPause, async::CancellationToken());
    Status started = co_await start_held(reconciler, name);
    restarted = wrapped(name, "Failed to start: ", std::move(started));
  }
  // A restart asks for the service to run: when a half of it failed (a port still held, say), the
  // loop's later passes start the service once they can, rather than leave it stopped on request.
  if (!restarted) reconciler.withdraw_stop(name);
  co_return restarted;
}

// Runs `operation` in a task of its own and waits for its end.
boost::asio::awaitable<Status> run_to_end(const boost::asio::any_io_executor& executor,
                                          boost::asio::awaitable<Status> operation) {
  async::TaskHandle<Status> task = async::spawn(executor, std::move(operation));
  co_return co_await task.join();
}

}  // namespace

boost::asio::awaitable<std::optional<ServiceInstance>> Orchestrator::get_service(std::string name) const {
  co_return co_await reconciler().get_service(std::move(name));
}

boost::asio::awaitable<std::vector<ServiceInstance>> Orchestrator::list_services() const {
  co_return co_await reconciler().list_services();
}

boost::asio::awaitable<Result<HealthInfo>> Orchestrator::check_health_service(std::string name) const {
  co_return co_await reconciler().check_health_service(std::move(name));
}

boost::asio::awaitable<Result<std::vector<LogEntry>>> Orchestrator::list_service_logs(std::string name,
                                                                                      std::uint64_t lines) const {
  co_return co_await reconciler().list_service_logs(std::move(name), lines);
}

boost::asio::awaitable<Status> Orchestrator::start_service(std::string name) const {
  co_return co_await run_to_end(executor(), start_locked(reconciler(), std::move(name)));
}

boost::asio::awaitable<Status> Orchestrator::stop_service(std::string name) const {
  co_return co_await run_to_end(executor(), stop_locked(reconciler(), std::move(name)));
}

boost::asio::awaitable<Status> Orchestrator::restart_service(std::string name) const {
  co_return co_await run_to_end(executor(), restart_locked(reconciler(), std::move(name)));
}

}  // namespace corvane
