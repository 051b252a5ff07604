#include "orchestrator/hand_over.h"

#include <chrono>
#include <exception>

#include "reconciler/loop/shared_state.h"

namespace corvane {
namespace {

constexpr auto kLoopWait = std::chrono::seconds(10);

// Waits for the task in `slot` to end and empties the slot: up to kLoopWait, or with `to_its_end`
// for as long as it takes.
template <class Slot>
boost::asio::awaitable<void> end_task(Slot& slot, bool to_its_end) {
  const async::AsyncMutex::Guard guard = co_await slot.mutex.lock();
  if (slot.task) {
    try {
      if (!co_await slot.task->wait_for(kLoopWait) && to_its_end) co_await slot.task->join();
    } catch (const std::exception&) {
    }
  }
  slot.task.reset();
}

}  // namespace

boost::asio::awaitable<void> hand_over(Orchestrator orchestrator) {
  orchestrator.cancellation_token().cancel();
  orchestrator.reconciler().loop_slot().token().cancel();
  co_await end_task(orchestrator.refresh_task(), false);
  co_await end_task(orchestrator.ip_monitor_task(), false);
  co_await end_task(orchestrator.reconciler().loop_slot(), true);
}

}  // namespace corvane
