// fan_out: runs one asynchronous step per item with at most `limit` steps in flight, and gives the
// results in the order of the items.
//
// The steps run on the caller's executor; a step starts when an earlier one ends. When a step
// throws, no further step starts, the steps in flight run to their end, and the first exception
// is rethrown. When the caller's wait is cancelled (a time limit around the fan-out), no further
// step starts and the steps in flight run to their end on their own; the caller sees the
// cancellation at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/async/event.h"

namespace corvane::async {

namespace detail {

template <class T>
struct AwaitableResult;
template <class T, class E>
struct AwaitableResult<boost::asio::awaitable<T, E>> {
  using type = T;
};

template <class Item, class F, class R>
struct FanOut {
  FanOut(std::vector<Item> items, F step) : items(std::move(items)), step(std::move(step)) {
    results.resize(this->items.size());
  }

  std::vector<Item> items;
  F step;
  std::vector<std::optional<R>> results;
  Event done;
  std::mutex mu;
  std::size_t next = 0;
  std::size_t workers = 0;
  bool stopped = false;
  std::exception_ptr error;

  // The index of the next item to start, or nullopt when the fan-out is over for this worker.
  std::optional<std::size_t> claim() {
    std::lock_guard lock(mu);
    if (stopped || next == items.size()) return std::nullopt;
    return next++;
  }

  void fail(std::exception_ptr e) {
    std::lock_guard lock(mu);
    if (!error) error = e;
    stopped = true;
  }

  void stop() {
    std::lock_guard lock(mu);
    stopped = true;
  }

  void worker_done() {
    bool last;
    {
      std::lock_guard lock(mu);
      last = --workers == 0;
    }
    if (last) done.set();
  }
};

template <class Item, class F, class R>
boost::asio::awaitable<void> fan_out_worker(std::shared_ptr<FanOut<Item, F, R>> state) {
  while (auto index = state->claim()) {
    try {
      R result = co_await state->step(state->items[*index]);
      std::lock_guard lock(state->mu);
      state->results[*index].emplace(std::move(result));
    } catch (...) {
      state->fail(std::current_exception());
    }
  }
  state->worker_done();
}

}  // namespace detail

// `step(const Item&)` returns an awaitable of a non-void result. A limit of 0 counts as 1.
template <class Item, class F, class R = typename detail::AwaitableResult<std::invoke_result_t<F&, const Item&>>::type>
boost::asio::awaitable<std::vector<R>> fan_out(std::vector<Item> items, std::size_t limit, F step) {
  static_assert(!std::is_void_v<R>, "fan_out steps must give a value");
  if (items.empty()) co_return std::vector<R>{};
  using State = detail::FanOut<Item, F, R>;
  auto state = std::make_shared<State>(std::move(items), std::move(step));
  const std::size_t workers = std::clamp<std::size_t>(limit, 1, state->items.size());
  state->workers = workers;
  auto executor = co_await boost::asio::this_coro::executor;
  for (std::size_t i = 0; i < workers; ++i) {
    boost::asio::co_spawn(executor, detail::fan_out_worker<Item, F, R>(state), boost::asio::detached);
  }
  try {
    co_await state->done.wait();
  } catch (...) {
    state->stop();
    throw;
  }
  if (state->error) std::rethrow_exception(state->error);
  std::vector<R> results;
  results.reserve(state->results.size());
  for (auto& result : state->results) results.push_back(std::move(*result));
  co_return results;
}

}  // namespace corvane::async
