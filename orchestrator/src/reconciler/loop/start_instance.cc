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
    co_await forget_end(service.name);
    const ServiceStatus& status = started->status;
    if (status.pid && status.started_at) {
      // The marker the start saved holds the kernel's start of the process as well.
      Result<std::optional<InstanceMarker>> saved = co_await load_marker(service.name);
      const bool recorded = saved && *saved && (*saved)->process && (*saved)->process->pid == *status.pid;
      exit_watches().watch(service.name, recorded ? watched_process(*(*saved)->process)
                                                  : WatchedProcess{*status.pid, *status.started_at});
    }
  }
  co_return started;
}

boost::asio::awaitable<Status> Reconciler::stop_recorded(const Service& definition, Duration timeout) const {
  exit_watches().unwatch(definition.name);
  co_return co_await controller()->stop(definition, timeout);
}

}  // namespace corvane
