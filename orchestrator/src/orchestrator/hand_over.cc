#include "orchestrator/hand_over.h"

#include <chrono>
#include <exception>

#include "util/async/async_mutex.h"

namespace corvane {
namespace {

constexpr auto kTaskWait = std::chrono::seconds(10);

// Waits up to kTaskWait for the task in `slot` to end and empties the slot. A task that failed
// counts as ended.
template <class Slot>
boost::asio::awaitable<void> end_task(Slot& slot) {
  const async::AsyncMutex::Guard guard = co_await slot.mutex.lock();
  if (slot.task) {
    try {
      co_await slot.task->wait_for(kTaskWait);
    } catch (const std::exception&) {
    }
  }
  slot.task.reset();
}

}  // namespace

// The reconciler's loop is waited for as long as it takes: a pass that still runs could start a
// service beside the next orchestrator's.
boost::asio::awaitable<void> hand_over(Orchestrator orchestrator) {
  orchestrator.cancellation_token().cancel();
  orchestrator.reconciler().cancel_loop();
  co_await end_task(orchestrator.refresh_task());
  co_await end_task(orchestrator.ip_monitor_task());
  co_await orchestrator.reconciler().leave();
}

}  // namespace corvane
