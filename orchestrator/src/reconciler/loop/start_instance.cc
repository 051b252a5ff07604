// Reconciler::start_instance and stop_recorded: a start whose failure the queries show and whose
// process is watched, and a stop that ends the watch first.
#include "reconciler/loop/reconciler.h"

// g++ 12 reports Asio's coroutine-frame allocator (aligned_new / aligned_delete, a matched pair)
// as mismatched once it inlines both into this file's coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace corvane {

boost::asio::awaitable<Result<ServiceInstance>> Reconciler::start_instance(const Service& service, RestartInfo restart) const {
  Result<ServiceInstance> started = co_await controller()->start(service, std::move(restart));
  if (!started && !only_sets_a_download_going(started.error())) {
    start_errors().set(service.name, started.error().to_string());
  } else {
    start_errors().erase(service.name);
  }
  if (started) {
    ended_instances().erase(service.name);
    const ServiceStatus& status = started->status;
    if (status.pid && status.started_at) {
      exit_watches().watch(service.name, WatchedProcess{*status.pid, *status.started_at});
    }
  }
  co_return started;
}

std::optional<std::string> Reconciler::start_failure(std::string_view name) const {
  if (std::optional<std::string> error = start_errors().get(name)) return error;
  // A stop on request forgets the start error (service_operations); a failed download stays in
  // the map until the next attempt, so it is left out here.
  if (stopped_on_request().contains(name)) return std::nullopt;
  std::optional<DownloadResult> download = controller()->downloads()->get(name);
  if (download && download->kind == DownloadResult::Kind::Failed) return download->error;
  return std::nullopt;
}

boost::asio::awaitable<Status> Reconciler::stop_recorded(const Service& definition, Duration timeout) const {
  exit_watches().unwatch(definition.name);
  co_return co_await controller()->stop(definition, timeout);
}

}  // namespace corvane
