// The cells that the reconciler's copies, its loop, the orchestrator and the control API share.
// Each cell is thread-safe on its own and never waits: its lock (or atomic) is held only to read or
// replace a value, so any thread may use it, the control API's included.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "util/async/async_mutex.h"
#include "util/async/cancellation.h"
#include "util/async/task.h"
#include "util/time.h"

namespace corvane {

// The active manifest as an immutable snapshot. The intake replaces it whole; a reader takes one
// snapshot and keeps it as long as it needs one consistent manifest (a whole pass, a query).
class ManifestSlot {
 public:
  // The current snapshot; null while no manifest is set.
  std::shared_ptr<const Manifest> get() const;
  void set(std::shared_ptr<const Manifest> manifest);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Manifest> manifest_;
};

// An optional moment, readable without a lock (heartbeat, start of the last pass).
class TimeCell {
 public:
  std::optional<Timestamp> get() const;
  void set(Timestamp t);

 private:
  static constexpr std::int64_t kNone = INT64_MIN;
  std::atomic<std::int64_t> nanoseconds_{kNone};
};

// A set of service names (the services stopped on request).
class NameSet {
 public:
  void insert(std::string name);
  void erase(std::string_view name);
  bool contains(std::string_view name) const;
  void clear();
  std::vector<std::string> names() const;  // in name order

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> names_;
};

// The loop task and the token that stops it. `mutex` serialises the loop's start and stop over a
// whole wait; `task` is read and written only while `mutex` is held.
struct LoopSlot {
  async::AsyncMutex mutex;
  std::optional<async::TaskHandle<void>> task;

  // The token of the current loop (a fresh, uncancelled one at first).
  async::CancellationToken token() const;
  // Puts a fresh token in and gives it.
  async::CancellationToken renew_token();

 private:
  mutable std::mutex token_mu_;
  async::CancellationToken token_;
};

}  // namespace corvane
