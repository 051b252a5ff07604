/*
 * Guards each piece of shared shell state with its own mutex, handing out copies or moving the
 * value out. Replaced values are destroyed and watchers called only after the lock is released, so
 * that code may use the same slot again.
 */
#include "startup/shell_slots.h"

#include <utility>

namespace corvane::desktop {

std::shared_ptr<EmbeddedOrchestrator> OrchestratorSlot::get() const {
  std::lock_guard lock(mutex_);
  return orchestrator_;
}

void OrchestratorSlot::put(std::shared_ptr<EmbeddedOrchestrator> orchestrator) {
  // Declared before the lock and so destroyed after it: if this was the last reference, the old
  // orchestrator's destructor runs with the mutex free.
  std::shared_ptr<EmbeddedOrchestrator> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(orchestrator_, std::move(orchestrator));
}

std::shared_ptr<EmbeddedOrchestrator> OrchestratorSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(orchestrator_, nullptr);
}

void ApiShutdownSlot::put(ApiShutdownSender sender) {
  std::optional<ApiShutdownSender> dropped;
  std::lock_guard lock(mutex_);
  dropped = std::exchange(sender_, std::move(sender));
}

std::optional<ApiShutdownSender> ApiShutdownSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(sender_, std::nullopt);
}

ServiceMode ServiceModeSlot::get() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void ServiceModeSlot::set(ServiceMode mode) {
  std::vector<std::shared_ptr<std::function<void(ServiceMode)>>> watchers;
  {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    // Iterating over a copy lets a watcher call watch() without disturbing the loop.
    watchers = watchers_;
  }
  for (auto& on_set : watchers) (*on_set)(mode);
}

ServiceMode ServiceModeSlot::watch(std::function<void(ServiceMode)> on_set) {
  // One lock covers both steps, so a concurrent set() shows either in the returned mode or as a
  // call.
  std::lock_guard lock(mutex_);
  watchers_.push_back(std::make_shared<std::function<void(ServiceMode)>>(std::move(on_set)));
  return mode_;
}

}  // namespace corvane::desktop
