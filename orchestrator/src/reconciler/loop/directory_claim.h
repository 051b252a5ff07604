// Whether this process may still act on the services of its data directory. The orchestrator
// gives the claim the check of its directory lock (orchestrator/data_dir_lock.h); the loop asks
// before every pass, and the reconciler's start and stop before they act. A check that fails
// once loses the claim for good: from then on every ask gives that first failure without checking
// again, since another orchestrator may have taken the directory meanwhile.
//
// Thread-safe; `check` may be asked from any thread, and runs the lock's check (two stat calls)
// inline.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "util/error.h"

namespace corvane {

class DirectoryClaim {
 public:
  using Check = std::function<Status()>;

  // The check to ask from now on. Without one the claim always holds.
  void set_check(Check check);
  // Success while the claim holds; once lost, the failure that lost it (always the same).
  Status check();

 private:
  std::mutex mu_;
  Check check_;
  std::optional<CorvaneError> lost_;
};

}  // namespace corvane
