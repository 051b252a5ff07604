/*
 * Keeps one optional task handle behind a private mutex: show() replaces it, withdraw() empties it
 * and the two queries inspect it.
 */
#include "util/async/shown_task.h"

namespace corvane::async {

void ShownTask::show(const TaskHandle<void>& task) {
  std::lock_guard lock(mu_);
  task_ = task;
}

void ShownTask::withdraw() {
  // Declared ahead of the lock: locals die in reverse order, so the handle is released with mu_
  // free.
  std::optional<TaskHandle<void>> gone;
  std::lock_guard lock(mu_);
  gone = std::exchange(task_, std::nullopt);  // released after the lock
}

bool ShownTask::held() const {
  std::lock_guard lock(mu_);
  return task_.has_value();
}

bool ShownTask::live() const {
  std::lock_guard lock(mu_);
  return task_ && !task_->is_finished();
}

}  // namespace corvane::async
