#include "reconciler/loop/shared_state.h"

namespace corvane {

std::shared_ptr<const Manifest> ManifestSlot::get() const {
  std::lock_guard lock(mu_);
  return manifest_;
}

void ManifestSlot::set(std::shared_ptr<const Manifest> manifest) {
  std::shared_ptr<const Manifest> previous;
  std::lock_guard lock(mu_);
  previous = std::exchange(manifest_, std::move(manifest));  // released after the lock
}

std::optional<Timestamp> TimeCell::get() const {
  const std::int64_t ns = nanoseconds_.load(std::memory_order_acquire);
  if (ns == kNone) return std::nullopt;
  return Timestamp(std::chrono::nanoseconds(ns));
}

void TimeCell::set(Timestamp t) {
  // The earliest representable moment would read as "none": it is kept one nanosecond later.
  std::int64_t ns = t.time_since_epoch().count();
  nanoseconds_.store(ns == kNone ? ns + 1 : ns, std::memory_order_release);
}

void NameSet::insert(std::string name) {
  std::lock_guard lock(mu_);
  names_.insert(std::move(name));
}

void NameSet::erase(std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto it = names_.find(name); it != names_.end()) names_.erase(it);
}

bool NameSet::contains(std::string_view name) const {
  std::lock_guard lock(mu_);
  return names_.find(name) != names_.end();
}

void NameSet::clear() {
  std::lock_guard lock(mu_);
  names_.clear();
}

std::vector<std::string> NameSet::names() const {
  std::lock_guard lock(mu_);
  return {names_.begin(), names_.end()};
}

async::CancellationToken LoopSlot::token() const {
  std::lock_guard lock(token_mu_);
  return token_;
}

async::CancellationToken LoopSlot::renew_token() {
  std::lock_guard lock(token_mu_);
  token_ = async::CancellationToken();
  return token_;
}

}  // namespace corvane
