// The cells that the reconciler's copies and its loop share (the holders outside the loop reach them
// only through the reconciler's operations). Each cell is thread-safe on its own and never waits:
// its lock (or atomic) is held only to read or replace a value, so any thread may use it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "reconciler/records/end_record.h"
#include "reconciler/records/health_info.h"
#include "util/async/async_mutex.h"
#include "util/async/cancellation.h"
#include "util/async/shown_task.h"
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

// An optional moment of one clock, readable without a lock: a wall-clock time (the start of the
// last pass) or a monotonic one (the heartbeat). Any moment of the clock can be held.
template <class TimePoint>
class MomentCell {
 public:
  std::optional<TimePoint> get() const {
    const std::int64_t ns = nanoseconds_.load(std::memory_order_acquire);
    if (ns == kNone) return std::nullopt;
    return TimePoint(std::chrono::duration_cast<typename TimePoint::duration>(std::chrono::nanoseconds(ns)));
  }
  void set(TimePoint t) {
    // The earliest representable moment would read as "none": it is kept one nanosecond later.
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    nanoseconds_.store(ns == kNone ? ns + 1 : ns, std::memory_order_release);
  }

 private:
  static constexpr std::int64_t kNone = INT64_MIN;
  std::atomic<std::int64_t> nanoseconds_{kNone};
};

using TimeCell = MomentCell<Timestamp>;
using SteadyCell = MomentCell<std::chrono::steady_clock::time_point>;

// A set of service names (the services stopped on request).
class NameSet {
 public:
  void insert(std::string name);
  void erase(std::string_view name);
  bool contains(std::string_view name) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> names_;
};

// One value per service name (the last failed start's text, the record of an ended instance).
template <class Value>
class NameMap {
 public:
  void set(std::string name, Value value) {
    std::lock_guard lock(mu_);
    values_.insert_or_assign(std::move(name), std::move(value));
  }
  void erase(std::string_view name) {
    std::lock_guard lock(mu_);
    if (auto it = values_.find(name); it != values_.end()) values_.erase(it);
  }
  std::optional<Value> get(std::string_view name) const {
    std::lock_guard lock(mu_);
    if (auto it = values_.find(name); it != values_.end()) return it->second;
    return std::nullopt;
  }
  void clear() {
    std::lock_guard lock(mu_);
    values_.clear();
  }
  // Drops every entry whose name `keep` refuses; gives their names.
  template <class Keep>
  std::vector<std::string> erase_unless(Keep keep) {
    std::vector<std::string> erased;
    std::lock_guard lock(mu_);
    std::erase_if(values_, [&](const auto& entry) {
      if (keep(entry.first)) return false;
      erased.push_back(entry.first);
      return true;
    });
    return erased;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Value, std::less<>> values_;
};

// The last failed start of a service: its error's text, and the runtime hash of the definition
// that failed (a changed definition has not failed yet).
struct StartError {
  std::string text;
  std::string runtime_hash;
};
// The loop task, the token that stops it, and the requests for a pass before the next tick.
// `mutex` serialises the loop's start and stop over a whole wait; `task` is read and written only
// while `mutex` is held. `shown` shows `task` to the liveness check, which never waits for `mutex`
// (a stop holds it while it stops every service).
struct LoopSlot {
  async::AsyncMutex mutex;
  std::optional<async::TaskHandle<void>> task;
  async::ShownTask shown;
  // When the pass of the loop's last tick (or of a set manifest, request_pass) began, on the
  // reconciler's clock. The starts of a service are counted per tick: a pass woken early for a
  // change (request_early_pass, wake_at), and the step that the end of a process runs, start no
  // service that a step started since then (so waking the loop more often never starts a program
  // that ends at once more often).
  SteadyCell tick_pass;

  // The token of the current loop (a fresh, uncancelled one at first).
  async::CancellationToken token() const;
  // Puts a fresh token in and gives it.
  async::CancellationToken renew_token();

  // Asks for a pass before the next tick (a manifest was set): the loop's wait for its tick ends at
  // once, and a request made while no wait runs ends the next wait at once. A pass that begins
  // meets every request made before it (pass_begins). The pass counts as a tick's (tick_pass).
  void request_pass();
  // The same for a change that decides a service's step (a download ended, a check changed a
  // health status): the pass does not count as a tick's, so the starts stay counted per tick.
  void request_early_pass();
  // The token whose cancellation ends the loop's wait for its tick: a child of `loop`, already
  // cancelled when a pass was asked for since the last pass began.
  async::CancellationToken wait_token(const async::CancellationToken& loop);
  // Called as a pass begins at `now`: the requests made until now are met, and so is a wake_at
  // moment that has come. Gives whether request_pass asked for it (it counts as a tick's).
  bool pass_begins(std::chrono::steady_clock::time_point now);
  // Whether a pass was asked for since the last pass began.
  bool pass_requested() const;

  // Asks for a pass at `due` at the latest (a health check falls due then): the earliest such
  // moment ends the loop's wait for a later tick. A moment earlier than the one held ends the
  // current wait at once, so that the loop waits again, to the new moment.
  void wake_at(std::chrono::steady_clock::time_point due);
  // The moment the loop's wait ends by itself: the earlier of `tick` and the wake_at moment held.
  std::chrono::steady_clock::time_point wait_until(std::chrono::steady_clock::time_point tick) const;

 private:
  mutable std::mutex token_mu_;
  async::CancellationToken token_;
  mutable std::mutex wake_mu_;
  bool pass_requested_ = false;
  bool fresh_round_ = false;
  std::optional<std::chrono::steady_clock::time_point> wake_at_;
  async::CancellationToken wake_;
};

}  // namespace corvane
