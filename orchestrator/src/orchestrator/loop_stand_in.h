// TEMPORARY STAND-IN until the reconciliation loop lands: the loop operations of the Reconciler
// that the orchestrator's lifecycle calls. Replaced by Reconciler::start / stop / is_running.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "reconciler/loop/reconciler.h"

namespace corvane::stand_in {

inline boost::asio::awaitable<bool> is_running(const Reconciler& r) {
  auto guard = co_await r.loop_slot().mutex.lock();
  co_return r.loop_slot().task.has_value();
}
inline boost::asio::awaitable<Status> start(const Reconciler& r) {
  auto guard = co_await r.loop_slot().mutex.lock();
  if (r.loop_slot().task) co_return fail(CorvaneError::state("Reconciler is already running"));
  r.stopped_on_request().clear();
  async::CancellationToken token = r.loop_slot().renew_token();
  auto loop = [token]() -> boost::asio::awaitable<void> { co_await token.cancelled(); };
  r.loop_slot().task = async::spawn(r.controller()->context().io, loop(), token);
  co_return Status{};
}
inline boost::asio::awaitable<Status> stop(const Reconciler& r) {
  auto guard = co_await r.loop_slot().mutex.lock();
  if (r.loop_slot().task) {
    r.loop_slot().task->abort();
    co_await r.loop_slot().task->wait_for(std::chrono::seconds(10));
    r.loop_slot().task.reset();
  }
  co_return Status{};
}

}  // namespace corvane::stand_in
