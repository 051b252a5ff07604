// ShownTask: what a slot that holds a task under an AsyncMutex shows to readers that must not
// wait for that mutex (probes, the status). The slot's holder shows the task as it puts it in and
// withdraws it as it takes it out; the readers ask here. Nothing here waits: its own lock is held
// only while a handle is copied or tested. Thread-safe.
#pragma once

#include <mutex>
#include <optional>

#include "util/async/task.h"

namespace corvane::async {

class ShownTask {
 public:
  void show(const TaskHandle<void>& task);
  void withdraw();
  // A task is shown (running or ended).
  bool held() const;
  // A task is shown and has not ended.
  bool live() const;

 private:
  mutable std::mutex mu_;
  std::optional<TaskHandle<void>> task_;
};

}  // namespace corvane::async
