// WorkerThreads: runs each job on a thread of its own, at once, so that no job waits for another
// (a ten-second install never holds up a status query). Threads of finished jobs are joined at the
// next run(); the destructor waits for the jobs still running. run() is thread-safe; the destructor
// must not be reached from one of the jobs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::desktop {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  void run(std::function<void()> job);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  std::mutex mu_;
  std::vector<Worker> workers_;
};

}  // namespace corvane::desktop
