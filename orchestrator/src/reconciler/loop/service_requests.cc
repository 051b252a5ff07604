// Reconciler::request_stop, stop_on_request, start_on_request and withdraw_stop: what a stop or a
// start that the control API asks for means to the loop.
#include "reconciler/loop/reconciler.h"

namespace corvane {

bool Reconciler::stopped_on_request(std::string_view name) const { return notes().stopped_on_request(name); }

void Reconciler::request_stop(std::string name) const { notes().stop_requested(std::move(name)); }

boost::asio::awaitable<Status> Reconciler::stop_on_request(std::string name, Duration timeout) const {
  notes().stopping(name);  // stopped on request: no longer a failed service, nor a waiting one
  co_await forget_end(name);
  std::optional<ServiceInstance> instance = co_await get_service(name);
  if (!instance) co_return fail(CorvaneError::service_not_found(name));
  co_return co_await stop_recorded(instance->service, timeout);
}

boost::asio::awaitable<Result<ServiceInstance>> Reconciler::start_on_request(const Service& service) const {
  Result<ServiceInstance> started = co_await start_instance(service);
  if (started || started.error().wait() == CorvaneError::Wait::UnderWay) notes().run_requested(service.name);
  co_return started;
}

void Reconciler::withdraw_stop(std::string_view name) const { notes().run_requested(name); }

}  // namespace corvane
