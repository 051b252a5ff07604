// The parking place of the asynchronous primitives (AsyncSemaphore, Event): a FIFO of suspended
// operations behind its owner's std::mutex.
//
// The owner decides under its mutex whether an operation completes at once or parks. A parked
// operation completes exactly once: with success when the owner pops it, or with
// operation_aborted when its cancellation slot fires while it is still parked (a popped
// operation has already been granted and ignores a late cancellation). Completion handlers are
// always posted to their own executor, never run inside the call that completes them.
#pragma once

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::async::detail {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Posts the operation's completion with `ec`. Called once, outside the owner's mutex.
  virtual void complete(boost::system::error_code ec) = 0;
};

// FIFO of parked waiters. Not synchronised: the owner's mutex guards it.
class WaitList {
 public:
  void push(std::shared_ptr<Waiter> waiter);
  // The oldest waiter, removed; nullptr when empty.
  std::shared_ptr<Waiter> pop();
  // Removes `waiter` if it is parked here; false when it was already popped.
  bool remove(const Waiter* waiter);
  std::vector<std::shared_ptr<Waiter>> take_all();
  bool empty() const { return waiters_.empty(); }

 private:
  std::list<std::shared_ptr<Waiter>> waiters_;
};

// What an owner of parked operations holds.
struct WaitOwner {
  std::mutex mu;
  WaitList waiters;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
 public:
  explicit HandlerWaiter(Handler handler)
      : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  // The handler's executor is held with tracked work until the very end, after the moved-from
  // handler is gone: the executor's io_context cannot run out of work (and be torn down by its
  // owner) while this thread still holds a copy of the executor, such as a strand's state.
  void complete(boost::system::error_code ec) override {
    auto work = std::move(*work_);
    work_.reset();
    boost::asio::post(work, boost::asio::append(std::move(*handler_), ec));
    handler_.reset();
  }

 private:
  using TrackedExecutor = std::decay_t<decltype(boost::asio::prefer(
      std::declval<boost::asio::associated_executor_t<Handler>>(), boost::asio::execution::outstanding_work.tracked))>;
  std::optional<TrackedExecutor> work_;
  std::optional<Handler> handler_;
};

// Completes `handler` at once when `ready()` (called under owner->mu) says so, else parks it.
template <class Ready, class Handler>
void park(std::shared_ptr<WaitOwner> owner, Ready ready, Handler handler) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  auto waiter = std::make_shared<HandlerWaiter<Handler>>(std::move(handler));
  std::unique_lock lock(owner->mu);
  if (ready()) {
    lock.unlock();
    waiter->complete({});
    return;
  }
  // The slot is set up before the waiter is published and under the owner's mutex, so no other
  // thread can complete the waiter (and let its coroutine reuse the slot) while it is assigned.
  if (slot.is_connected()) {
    slot.assign([owner, weak = std::weak_ptr<Waiter>(waiter)](boost::asio::cancellation_type type) {
      if (type == boost::asio::cancellation_type::none) return;
      auto parked = weak.lock();
      if (!parked) return;
      bool removed;
      {
        std::lock_guard lock(owner->mu);
        removed = owner->waiters.remove(parked.get());
      }
      if (removed) parked->complete(boost::asio::error::operation_aborted);
    });
  }
  owner->waiters.push(std::move(waiter));
}

// The asynchronous operation of park(), signature void(error_code).
template <class Token, class Ready>
auto async_park(std::shared_ptr<WaitOwner> owner, Ready ready, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<WaitOwner> owner, Ready ready) {
        park(std::move(owner), std::move(ready), std::move(handler));
      },
      token, std::move(owner), std::move(ready));
}

// Completes every waiter in `waiters` with success.
void complete_all(std::vector<std::shared_ptr<Waiter>> waiters);

}  // namespace corvane::async::detail
