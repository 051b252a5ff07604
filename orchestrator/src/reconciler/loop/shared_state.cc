/*
 * Guards each shared value with a short lock and turns requests for a pass into cancellations of
 * the token the loop waits on. A request sets a flag and cancels the current wait; wait_token
 * carries a pending flag into the next wait, and pass_begins clears it. The loop's own token has a
 * separate mutex from the wake state.
 */
#include "reconciler/loop/shared_state.h"

#include <algorithm>
#include <utility>

namespace corvane {

std::shared_ptr<const Manifest> ManifestSlot::get() const {
  std::lock_guard lock(mu_);
  return manifest_;
}

void ManifestSlot::set(std::shared_ptr<const Manifest> manifest) {
  // Declared before the lock, so destroyed after it: freeing the last reference to an old manifest
  // holds up no reader.
  std::shared_ptr<const Manifest> previous;
  std::lock_guard lock(mu_);
  previous = std::exchange(manifest_, std::move(manifest));  // released after the lock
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

async::CancellationToken LoopSlot::token() const {
  std::lock_guard lock(token_mu_);
  return token_;
}

async::CancellationToken LoopSlot::renew_token() {
  std::lock_guard lock(token_mu_);
  token_ = async::CancellationToken();
  return token_;
}

void LoopSlot::request_pass() {
  std::lock_guard lock(wake_mu_);
  fresh_round_ = true;
  pass_requested_ = true;
  wake_.cancel();
}

void LoopSlot::request_early_pass() {
  std::lock_guard lock(wake_mu_);
  pass_requested_ = true;
  wake_.cancel();
}

// Call this before wait_until. A wake_at between the two then cancels the new token; in the other
// order it would cancel the old one, and the loop would sleep past the earlier moment.
async::CancellationToken LoopSlot::wait_token(const async::CancellationToken& loop) {
  std::lock_guard lock(wake_mu_);
  wake_ = loop.child();
  if (pass_requested_) wake_.cancel();
  return wake_;
}

bool LoopSlot::pass_begins(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(wake_mu_);
  pass_requested_ = false;
  // A moment still ahead survives the pass, so an early pass does not lose it.
  if (wake_at_ && *wake_at_ <= now) wake_at_.reset();
  return std::exchange(fresh_round_, false);
}

bool LoopSlot::pass_requested() const {
  std::lock_guard lock(wake_mu_);
  return pass_requested_;
}

void LoopSlot::wake_at(std::chrono::steady_clock::time_point due) {
  std::lock_guard lock(wake_mu_);
  // With 10 s held, 12 s changes nothing, while 5 s replaces it and ends the current wait.
  if (wake_at_ && *wake_at_ <= due) return;
  wake_at_ = due;
  wake_.cancel();
}

std::chrono::steady_clock::time_point LoopSlot::wait_until(std::chrono::steady_clock::time_point tick) const {
  std::lock_guard lock(wake_mu_);
  return wake_at_ ? std::min(tick, *wake_at_) : tick;
}

}  // namespace corvane
