// Reconciler::reconcile: one pass over one manifest snapshot.
#include "reconciler/loop/reconcile_pass.h"

#include <algorithm>
#include <set>

#include "reconciler/loop/loop_state.h"
#include "reconciler/loop/reconcile_step.h"
#include "reconciler/loop/stop_all.h"
#include "util/async/fan_out.h"
#include "util/async/wait_or_timeout.h"
#include "util/log.h"
#include "util/repeated_lines.h"

namespace corvane {
namespace {

constexpr Duration kStepLimit = std::chrono::seconds(kStepLimitSeconds);

struct WorkItem {
  std::string name;
  const Service* service;  // in the pass's snapshot
  std::optional<ServiceInstance> instance;
  std::size_t place;  // in the work list
};

struct OrphanItem {
  std::string name;
  ServiceInstance instance;
};

ReconcileResult unchanged(std::string name, ServiceState state) {
  return ReconcileResult{std::move(name), ReconcileAction::Kind::Nothing, true, std::nullopt, state, state};
}

boost::asio::awaitable<ReconcileResult> step(const Reconciler& reconciler, const PassContext& pass,
                                             const WorkItem& item) {
  const ServiceState state = item.instance ? item.instance->status.state : ServiceState::Stopped;
  auto running = reconcile_service(reconciler, pass, item.name, *item.service, item.instance);
  std::optional<ReconcileResult> result = co_await async::wait_or_timeout(std::move(running), kStepLimit);
  if (result) co_return std::move(*result);
  log::error(kReconcilerTarget, "Service '{}' reconciliation TIMED OUT after {}s", item.name, kStepLimitSeconds);
  co_return ReconcileResult::timed_out(item.name, kStepLimitSeconds, state);
}

boost::asio::awaitable<ReconcileResult> stop_orphan(const Reconciler& reconciler, const PassContext& pass,
                                                    const OrphanItem& item) {
  log::info(kReconcilerTarget, "Stopping orphaned service: {}", item.name);
  const ServiceState state = item.instance.status.state;
  if (pass.token.is_cancelled()) {
    log::debug(kReconcilerTarget, "Reconciliation is stopping, leaving service '{}' as it is", item.name);
    co_return unchanged(item.name, state);
  }
  Service definition = stop_definition(pass.manifest.get(), item.name, item.instance);
  std::optional<Status> stopped =
      co_await stop_instance(reconciler, item.name, std::move(definition), pass.stop_timeout, LockWait::DoNotWait);
  if (!stopped) {
    log::debug(kReconcilerTarget, "Service '{}' has an operation in progress, nothing decided", item.name);
    co_return unchanged(item.name, state);
  }
  if (!*stopped) {
    co_return ReconcileResult{item.name, ReconcileAction::Kind::Stop, false, stopped->error().to_string(), state,
                              state};
  }
  co_return ReconcileResult{item.name, ReconcileAction::Kind::Stop, true, std::nullopt, state, ServiceState::Stopped};
}

// Keeps the record of every manifest service whose process ended without a stop request: the
// marker is gone with its instance, and the step decides on this record (ServiceNotes::end).
// The record is the one of the marker as discovery removed it, noted under the service's lock.
boost::asio::awaitable<void> record_ended(const Reconciler& reconciler, const Discovered& found,
                                          const Manifest& manifest) {
  // The pass before saw these processes running: their end lies within the last interval, and a
  // run counts only up to its start, so that a late look never makes a short run a long one.
  const Duration interval = reconciler.config().reconcile_interval_duration().value_or(Duration::zero());
  const Timestamp seen_running = now_utc() - interval;
  for (const InstanceMarker& removed : found.ended) {
    if (!manifest.services.contains(removed.service_name)) continue;
    async::KeyedMutex::Guard guard = co_await reconciler.service_locks().lock(removed.service_name);
    const std::string how = co_await how_it_ended(reconciler, *removed.process);
    co_await note_ended(reconciler, removed, seen_running, how);
  }
}

// Every running binary instance is watched, an adopted one too (a start watches its own at once).
void watch_running(const Reconciler& reconciler, const Discovered& found) {
  for (const auto& [name, instance] : found.running) {
    auto marker = found.markers->find(name);
    if (marker == found.markers->end() || !marker->second.process) continue;
    LoopState::exit_watches(reconciler).watch_if_absent(name, watched_process(*marker->second.process));
  }
}

std::size_t in_flight(const Reconciler& reconciler) {
  return std::clamp<std::size_t>(reconciler.config().max_parallel_downloads, 1, kStepsInFlight);
}

}  // namespace

boost::asio::awaitable<std::string> how_it_ended(const Reconciler& reconciler, const ProcessInfo& process) {
  std::optional<platform::ExitStatus> status;
  if (process.start_ticks) {
    status = co_await reconciler.controller()->child_exits().take(process.pid, *process.start_ticks, kReapWait);
  }
  co_return process_end_text(status);
}

boost::asio::awaitable<void> note_ended(const Reconciler& reconciler, const InstanceMarker& ended,
                                        Timestamp seen_running, std::string how, bool on_file) {
  const std::string& name = ended.service_name;
  if (!ended.process || reconciler.stopped_on_request(name)) co_return;
  Result<std::optional<InstanceMarker>> current = co_await reconciler.load_marker(name);
  if (!current || *current) co_return;
  const Timestamp started = ended.process->started_at;
  // The end of this instance, or of one started after it, is known already.
  const std::optional<EndedInstance> known = LoopState::notes(reconciler).end(name);
  if (known && known->started_at >= started) co_return;
  log::warn(kReconcilerTarget, "Service '{}' (PID {}) ended: {}", name, ended.process->pid, how);
  EndedInstance record{ended.restart, started, std::max(started, seen_running), ended.service_runtime_hash,
                       std::move(how)};
  if (!on_file) {
    LoopState::notes(reconciler).ended(name, std::move(record));
    co_return;
  }
  co_await reconciler.remember_end(name, std::move(record));
}

boost::asio::awaitable<void> file_end_if_down(const Reconciler& reconciler, const std::string& name,
                                              Timestamp started) {
  async::KeyedMutex::Guard guard = co_await reconciler.service_locks().lock(name);
  // (a start, a stop on request or a changed definition since has forgotten it)
  const std::optional<EndedInstance> ended = LoopState::notes(reconciler).end(name);
  if (!ended || ended->started_at != started) co_return;
  co_await reconciler.remember_end(name, *ended);
}

boost::asio::awaitable<Result<std::vector<ReconcileResult>>> reconcile_pass(
    Reconciler reconciler, async::CancellationToken token, std::optional<Clock::SteadyTime> tick_began) {
  log::info_on_change(kReconcilerTarget, {log::kNoService, "pass"}, "Manual reconciliation triggered");
  const Clock::SteadyTime began = reconciler.clock().steady();
  LoopState::last_pass(reconciler).set(now_utc());
  Result<Discovered> found = co_await reconciler.discover();
  if (!found) co_return fail(std::move(found.error()));
  InstanceMap& discovered = found->running;
  log::info_on_change(kReconcilerTarget, {log::kNoService, "discovered"}, "Discovered {} running instances",
                      discovered.size());
  watch_running(reconciler, *found);

  PassContext pass{reconciler.manifest(), std::move(token), stop_timeout(reconciler.config()),
                   tick_began.value_or(began), reconciler.controller()->share_own_scan()};
  if (!pass.manifest) {
    log::info_on_change(kReconcilerTarget, {log::kNoService, "no manifest"},
                        "No manifest set, skipping reconciliation");
    co_return std::vector<ReconcileResult>{};
  }
  // A service left out of the manifest is a new one if it comes back: its end is forgotten.
  // (the function kept in a local: g++ 12 mishandles such temporaries in a co_await)
  std::function<bool(const std::string&)> listed = [manifest = pass.manifest](const std::string& name) {
    return manifest->services.contains(name);
  };
  co_await reconciler.forget_ends_unless(std::move(listed));
  co_await record_ended(reconciler, *found, *pass.manifest);
  // A running service with nothing to do is settled here; only the others get a step of their own.
  std::vector<std::optional<ReconcileResult>> settled(pass.manifest->services.size());
  std::vector<WorkItem> work;
  std::size_t index = 0;
  for (const auto& [name, service] : pass.manifest->services) {
    std::optional<ServiceInstance> instance;
    if (auto it = discovered.find(name); it != discovered.end()) {
      if (auto marker = found->markers->find(name); marker != found->markers->end()) {
        settled[index] = settled_step(reconciler, name, service, it->second, marker->second);
      }
      if (!settled[index]) instance = it->second;
    }
    if (!settled[index]) work.push_back(WorkItem{name, &service, std::move(instance), index});
    ++index;
  }
  // (by value: after the pass's limit the steps in flight run on without the pass)
  auto run_step = [reconciler, pass](const WorkItem& item) { return step(reconciler, pass, item); };
  std::vector<std::size_t> places;
  places.reserve(work.size());
  for (const WorkItem& item : work) places.push_back(item.place);
  std::vector<ReconcileResult> stepped = co_await async::fan_out(std::move(work), in_flight(reconciler), run_step);
  for (std::size_t i = 0; i < stepped.size(); ++i) settled[places[i]] = std::move(stepped[i]);
  std::vector<ReconcileResult> results;
  results.reserve(settled.size());
  for (std::optional<ReconcileResult>& result : settled) results.push_back(std::move(*result));

  std::set<std::string, std::less<>> reconciled;
  for (const ReconcileResult& result : results) {
    if (result.success) reconciled.insert(result.service_name);
  }
  std::vector<OrphanItem> orphans;
  for (auto& [name, instance] : discovered) {
    if (!reconciled.contains(name)) orphans.push_back(OrphanItem{name, std::move(instance)});
  }
  if (orphans.empty()) co_return results;
  auto run_stop = [reconciler, pass](const OrphanItem& item) { return stop_orphan(reconciler, pass, item); };
  std::vector<ReconcileResult> stops = co_await async::fan_out(std::move(orphans), in_flight(reconciler), run_stop);
  std::move(stops.begin(), stops.end(), std::back_inserter(results));
  co_return results;
}

boost::asio::awaitable<Result<std::vector<ReconcileResult>>> Reconciler::reconcile() const {
  return reconcile_pass(*this, loop_slot().token());
}

}  // namespace corvane
