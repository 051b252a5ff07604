/*
 * Forwards the API's calls to an Orchestrator held by value. Most go through on_orchestrator(),
 * which starts a task on the orchestrator's executor with its own clone of the handle and waits
 * for it. The manifest reads go one hop further, from that task to the blocking pool through
 * read_store(). Two calls skip the task: last_reconciliation_at() reads its value directly, and
 * get_service_overrides_json() goes straight to the blocking pool. Arguments are moved into the
 * lambdas, so the work never depends on the caller's variables.
 */
#include "api/orchestrator_adapter.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/async/runtime.h"
#include "util/async/task.h"

namespace corvane::api {

namespace {

// The task that owns its copy of the handle, so it outlives a caller that stops waiting.
template <class T, class Call>
boost::asio::awaitable<T> owning_task(Orchestrator orchestrator, Call call) {
  // Both parameters are taken by value and so live in this coroutine's frame. The awaitable that
  // `call` returns may refer to either of them, and they stay alive until it has finished.
  co_return co_await call(orchestrator);
}

// Runs `call(orchestrator)` on the orchestrator's executor to its end and resumes on the caller's.
template <class Call>
auto on_orchestrator(const Orchestrator& orchestrator, Call call)
    -> decltype(call(std::declval<const Orchestrator&>())) {
  using T = typename decltype(call(std::declval<const Orchestrator&>()))::value_type;
  // A detached task and a join, not co_spawn's own completion: the join parks on the caller's
  // executor and keeps it busy until the task ends, so the API's io_context is never torn down
  // under a completion still on its way, and the operation itself is never cancelled.
  auto task = async::spawn(orchestrator.executor(), owning_task<T>(orchestrator.clone_for_task(), std::move(call)));
  // `orchestrator` is a reference and isn't touched after the spawn, since the task has its own
  // clone. An asio awaitable starts only when it is awaited, so the adapter must still exist at
  // that moment.
  co_return co_await task.join();
}

// `read(store)` on the blocking pool: the Store's calls block on SQLite.
template <class Read>
auto read_store(Orchestrator orchestrator, Read read) -> boost::asio::awaitable<std::invoke_result_t<Read&, Store&>> {
  // The lambda holds the store handle and `read` itself, so the work on the pool needs nothing
  // from this frame. `orchestrator` is a by-value parameter because callers pass a temporary
  // clone, which would be gone before this coroutine ran.
  auto reading = async::run_blocking(orchestrator.blocking(),
                                     [store = orchestrator.store(), read = std::move(read)] { return read(*store); });
  // Awaited as an rvalue: `reading` is used up here and can't be awaited again.
  co_return co_await std::move(reading);
}

// Takes its own handle, which stays in the coroutine frame until the chosen operation is done. A
// new OrchestratorOperation needs a case here, or it ends in the error below.
boost::asio::awaitable<Status> run_on(Orchestrator o, OrchestratorOperation operation) {
  switch (operation) {
    case OrchestratorOperation::Start: co_return co_await o.start();
    case OrchestratorOperation::Stop: co_return co_await o.stop();
    case OrchestratorOperation::Restart: co_return co_await o.restart();
    case OrchestratorOperation::ResetDatabase: co_return co_await o.reset_database();
    case OrchestratorOperation::ResetCache: co_return co_await o.reset_cache();
    case OrchestratorOperation::ResetData: co_return co_await o.reset_data();
  }
  // Reached only by a value that matches no case; the caller then gets an error Status like that
  // of any failed operation.
  co_return fail(CorvaneError::state("Unknown orchestrator operation"));
}

}  // namespace

// Not a coroutine itself: it hands on the awaitable of on_orchestrator(), so nothing runs until
// the caller awaits it. The one-line methods below work the same way.
boost::asio::awaitable<bool> OrchestratorAdapter::is_running() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) { return o.is_running(); });
}

boost::asio::awaitable<bool> OrchestratorAdapter::reconciler_is_running() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) { return o.reconciler().is_running(); });
}

// Runs where the caller runs, without a task, because last_pass_began() gives its value at once
// and has nothing to await. The time is that of the start of the last pass, not of its end.
boost::asio::awaitable<std::optional<ApiOrchestrator::TimePoint>> OrchestratorAdapter::last_reconciliation_at() {
  const std::optional<Timestamp> at = orchestrator_.reconciler().last_pass_began();
  // No pass has begun yet; the caller sees an empty optional, not a zero time.
  if (!at) co_return std::nullopt;
  // The cast changes only the resolution, to that of the API's TimePoint; a finer timestamp loses
  // its extra digits.
  co_return std::chrono::time_point_cast<TimePoint::duration>(*at);
}

boost::asio::awaitable<std::vector<ServiceInstance>> OrchestratorAdapter::list_services() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) { return o.list_services(); });
}

// The name is moved into the lambda, which the task then owns, so it stays valid for as long as
// get_service() works with it. The other methods with arguments rely on the same thing.
boost::asio::awaitable<std::optional<ServiceInstance>> OrchestratorAdapter::get_service(std::string name) {
  return on_orchestrator(orchestrator_,
                         [name = std::move(name)](const Orchestrator& o) { return o.get_service(name); });
}

boost::asio::awaitable<Status> OrchestratorAdapter::start_service(std::string name) {
  return on_orchestrator(orchestrator_,
                         [name = std::move(name)](const Orchestrator& o) { return o.start_service(name); });
}

boost::asio::awaitable<Status> OrchestratorAdapter::stop_service(std::string name) {
  return on_orchestrator(orchestrator_,
                         [name = std::move(name)](const Orchestrator& o) { return o.stop_service(name); });
}

boost::asio::awaitable<Status> OrchestratorAdapter::restart_service(std::string name) {
  return on_orchestrator(orchestrator_,
                         [name = std::move(name)](const Orchestrator& o) { return o.restart_service(name); });
}

// Two hops: a task on the orchestrator's executor, then the blocking pool for the query, so SQLite
// never blocks that executor. The outer Result reports a failed read, the inner optional a store
// without a manifest.
boost::asio::awaitable<Result<std::optional<Manifest>>> OrchestratorAdapter::latest_manifest() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) {
    return read_store(o.clone_for_task(), [](Store& store) { return store.get_latest_manifest(); });
  });
}

boost::asio::awaitable<Result<std::vector<Manifest>>> OrchestratorAdapter::manifest_history() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) {
    return read_store(o.clone_for_task(), [](Store& store) { return store.list_manifests(); });
  });
}

boost::asio::awaitable<Result<Manifest>> OrchestratorAdapter::set_manifest(Manifest manifest) {
  return on_orchestrator(orchestrator_,
                         [manifest = std::move(manifest)](const Orchestrator& o) { return o.set_manifest(manifest); });
}

boost::asio::awaitable<Result<Manifest>> OrchestratorAdapter::set_manifest_from_file(std::string path) {
  return on_orchestrator(orchestrator_,
                         [path = std::move(path)](const Orchestrator& o) { return o.set_manifest_from_file(path); });
}

boost::asio::awaitable<Result<Manifest>> OrchestratorAdapter::set_manifest_from_url(std::string url) {
  return on_orchestrator(orchestrator_,
                         [url = std::move(url)](const Orchestrator& o) { return o.set_manifest_from_url(url); });
}

boost::asio::awaitable<Result<Manifest>> OrchestratorAdapter::refresh_manifest() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) { return o.refresh_manifest(); });
}

boost::asio::awaitable<OrchestratorStatus> OrchestratorAdapter::get_status() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) { return o.get_status(); });
}

// run_on() gets a clone because it is a coroutine that keeps its handle by value; the enum is
// copied into the lambda.
boost::asio::awaitable<Status> OrchestratorAdapter::run_operation(OrchestratorOperation operation) {
  return on_orchestrator(orchestrator_,
                         [operation](const Orchestrator& o) { return run_on(o.clone_for_task(), operation); });
}

// --- Health checks, logs and service overrides -----------------------------------------------------

boost::asio::awaitable<Result<HealthInfo>> OrchestratorAdapter::check_health_service(std::string name) {
  return on_orchestrator(orchestrator_,
                         [name = std::move(name)](const Orchestrator& o) { return o.check_health_service(name); });
}

// `lines` is passed on as given: no limit is applied at this level.
boost::asio::awaitable<Result<std::vector<LogEntry>>> OrchestratorAdapter::list_service_logs(std::string name,
                                                                                             std::uint64_t lines) {
  return on_orchestrator(orchestrator_, [name = std::move(name), lines](const Orchestrator& o) {
    return o.list_service_logs(name, lines);
  });
}

boost::asio::awaitable<Result<std::optional<std::shared_ptr<const std::string>>>>
OrchestratorAdapter::get_service_overrides_json() {
  // The lambda has its own clone, so the read can finish on the pool even if this coroutine or the
  // adapter is gone.
  auto read = [o = orchestrator_.clone_for_task()] { return o.get_service_overrides_json(); };
  // The read is an ordinary blocking call that returns its result directly, so it needs the pool
  // but no task on the orchestrator's executor.
  auto reading = async::run_blocking(orchestrator_.blocking(), std::move(read));
  co_return co_await std::move(reading);
}

boost::asio::awaitable<Result<OverridesChange>> OrchestratorAdapter::set_service_overrides(ServiceOverrides overrides) {
  return on_orchestrator(orchestrator_, [overrides = std::move(overrides)](const Orchestrator& o) {
    return o.set_service_overrides(overrides);
  });
}

boost::asio::awaitable<Status> OrchestratorAdapter::clear_service_overrides() {
  return on_orchestrator(orchestrator_, [](const Orchestrator& o) { return o.clear_service_overrides(); });
}

}  // namespace corvane::api
