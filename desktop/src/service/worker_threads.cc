/*
 * Starts a thread for each job and joins it later, taking finished workers out of the shared list
 * under the lock but joining them outside it.
 */
#include "service/worker_threads.h"

#include <algorithm>

namespace corvane::desktop {

WorkerThreads::~WorkerThreads() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
}

void WorkerThreads::run(std::function<void()> job) {
  // Shared by the job's thread and its list entry, so the flag outlives whichever lets go first.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([job = std::move(job), finished] {
    job();
    finished->store(true);
  });
  std::vector<Worker> done;
  {
    std::lock_guard lock(mu_);
    auto ended = std::partition(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.finished->load(); });
    std::move(ended, workers_.end(), std::back_inserter(done));
    workers_.erase(ended, workers_.end());
    workers_.push_back({std::move(thread), std::move(finished)});
  }
  for (Worker& worker : done) worker.thread.join();
}

}  // namespace corvane::desktop
