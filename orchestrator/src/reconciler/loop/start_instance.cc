// Reconciler::start_instance, ready_for_change, stop_recorded and may_restart: a start (or the test of one
// before a change) whose failure the queries show and whose process is watched, and a stop that
// ends the watch first.
#include "reconciler/loop/reconciler.h"

#include "reconciler/health/check_scope.h"
#include "reconciler/loop/check_wake.h"

namespace corvane {

namespace {

// A failure's text becomes the start error of `service`'s definition; a success, or a download
// set going, forgets it, and so does the wait for a download's retry (the download's own error is
// the one shown): neither is a failure of the start (ServiceNotes::start_ended).
template <class T>
void remember_start(ServiceNotes& notes, const Service& service, const Result<T>& outcome) {
  notes.start_ended(service, outcome ? nullptr : &outcome.error());
}

}  // namespace

boost::asio::awaitable<Result<ServiceInstance>> Reconciler::start_instance(const Service& service, RestartInfo restart,
                                                                           SharedOwnScan* shared) const {
  const RestartInfo record = restart;
  Result<ServiceInstance> started = co_await controller()->start(service, std::move(restart), shared);
  remember_start(notes(), service, started);
  if (started) {
    // The start counted the record's backoff from its save, which lies before this moment.
    restart_waits().anchor(service.name, record, clock().steady());
    notes().started(service.name);
    co_await forget_end(service.name);
    const ServiceStatus& status = started->status;
    // The marker the start saved: the first check's moment, and the kernel's start of the process.
    Result<std::optional<InstanceMarker>> saved = co_await load_marker(service.name);
    if (saved && *saved && (*saved)->health.next_check && health::has_health_check(service)) {
      loop_slot().wake_at(steady_due(*(*saved)->health.next_check, clock().wall(), std::chrono::steady_clock::now()));
    }
    if (status.pid && status.started_at) {
      const bool recorded = saved && *saved && (*saved)->process && (*saved)->process->pid == *status.pid;
      exit_watches().watch(service.name, recorded ? watched_process(*(*saved)->process)
                                                  : WatchedProcess{*status.pid, *status.started_at});
    }
  }
  co_return started;
}

boost::asio::awaitable<Status> Reconciler::ready_for_change(const Service& service) const {
  Result<StartSource> ready = co_await controller()->ready_to_start(service);
  remember_start(notes(), service, ready);
  if (!ready) co_return fail(std::move(ready.error()));
  co_return Status{};
}

std::optional<std::string> Reconciler::start_failure(std::string_view name, const Service& definition) const {
  if (std::optional<std::string> error = notes().start_error(name, definition)) return error;
  // A stop on request forgets the start error (stop_on_request); a failed download stays in the
  // map until the next attempt, so it is left out here.
  if (stopped_on_request(name)) return std::nullopt;
  std::optional<DownloadResult> download = controller()->downloads()->get(name);
  if (download && download->kind == DownloadResult::Kind::Failed) return download->error;
  return std::nullopt;
}

boost::asio::awaitable<Status> Reconciler::stop_recorded(const Service& definition, Duration timeout,
                                                         ServiceController::Unrecorded unrecorded) const {
  exit_watches().unwatch(definition.name);
  co_return co_await controller()->stop(definition, timeout, unrecorded);
}

bool Reconciler::may_restart(const Service& service, const RestartInfo& info) const {
  const bool waited = restart_waits().over(service.name, info, clock().wall(), clock().steady());
  return policy_enforcer().should_restart_after(service.restart, info, waited);
}

}  // namespace corvane
