/*
 * Holds the control API's address and tells waiting and listening callers of its changes, while
 * checks run on worker threads. The address changes only in publish_at and drop, which raise
 * generation_ under mutex_; lookups and callbacks run with that lock released. A check therefore
 * remembers the generation it started from, and its result is discarded if the number has moved
 * on.
 */
#include "startup/api_address.h"

#include <utility>

namespace corvane::desktop {

void ApiAddressSlot::set_trust(ApiTrust trust) {
  std::lock_guard lock(mutex_);
  trust_ = std::move(trust);
}

void ApiAddressSlot::on_change(std::function<void(const std::optional<std::string>&)> changed) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(changed);
}

void ApiAddressSlot::publish(ServiceMode mode) { publish_at(mode, std::nullopt); }

bool ApiAddressSlot::publish_at(ServiceMode mode, std::optional<std::uint64_t> generation) {
  const std::string address = api_base_url(mode);
  decltype(trust_.holder) find;
  {
    std::lock_guard lock(mutex_);
    find = trust_.holder;
  }
  std::optional<ApiHolder> holder;
  if (find) holder = find(mode, std::nullopt);
  std::vector<std::function<void(const std::string&)>> waiting;
  std::function<void(const std::optional<std::string>&)> changed;
  {
    std::lock_guard lock(mutex_);
    // If a check saw generation 4 and another publish has made it 5, the older result stops here
    // and nobody is told.
    if (generation && *generation != generation_) return false;
    address_ = address;
    mode_ = mode;
    holder_ = holder;
    lost_.reset();
    refused_.reset();
    ++generation_;
    waiting.swap(waiting_);
    changed = changed_;
  }
  if (changed) changed(address);
  for (auto& then : waiting) then(address);
  return true;
}

void ApiAddressSlot::withdraw() { drop(std::nullopt, /*lost=*/false); }

bool ApiAddressSlot::drop(std::optional<std::uint64_t> generation, bool lost) {
  std::function<void(const std::optional<std::string>&)> changed;
  {
    std::lock_guard lock(mutex_);
    if (generation && *generation != generation_) return false;
    // Comes before the test of address_, so that a deliberate withdrawal clears lost_ even when a
    // check has already taken the address away.
    if (!lost) lost_.reset();
    if (!address_) return false;
    address_.reset();
    holder_.reset();
    ++generation_;
    if (lost) lost_ = mode_;
    changed = changed_;
  }
  if (changed) changed(std::nullopt);
  return true;
}

std::optional<std::string> ApiAddressSlot::get() const {
  std::lock_guard lock(mutex_);
  return address_;
}

void ApiAddressSlot::when_published(std::function<void(const std::string&)> then) {
  std::string address;
  {
    std::lock_guard lock(mutex_);
    if (!address_) {
      waiting_.push_back(std::move(then));
      return;
    }
    address = *address_;
  }
  then(address);
}

bool ApiAddressSlot::confirm() {
  std::lock_guard checking(check_mutex_);
  ServiceMode mode;
  std::optional<ApiHolder> trusted_holder;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (!address_) return false;
    if (!trust_.holder || !trust_.trusted) return true;
    mode = mode_;
    trusted_holder = holder_;
    generation = generation_;
  }
  const std::optional<ApiHolder> now = trust_.holder(mode, trusted_holder);
  if (now && now == trusted_holder) return true;
  if (now && trust_.trusted(mode, *now)) {
    std::lock_guard lock(mutex_);
    if (generation == generation_) holder_ = now;
    return address_.has_value();
  }
  // Also reached when no holder is found. If a newer publish came meanwhile, drop does nothing and
  // the next line reports that newer address.
  drop(generation, /*lost=*/true);
  return get().has_value();
}

void ApiAddressSlot::recheck() {
  if (confirm()) return;
  // Taken only after confirm has returned, because confirm locks the same non-recursive mutex. The
  // state is then read afresh.
  std::lock_guard checking(check_mutex_);
  ServiceMode mode;
  std::optional<ApiHolder> refused;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (address_ || !lost_ || !trust_.holder || !trust_.trusted) return;
    mode = *lost_;
    refused = refused_;
    generation = generation_;
  }
  const std::optional<ApiHolder> now = trust_.holder(mode, refused);
  if (!now || now == refused) return;
  if (!trust_.trusted(mode, *now)) {
    std::lock_guard lock(mutex_);
    // Remembered so that the next recheck skips the trust check while the same process and socket
    // hold the port.
    if (generation == generation_) refused_ = now;
    return;
  }
  publish_at(mode, generation);
}

}  // namespace corvane::desktop
