#include "startup/api_address.h"

namespace corvane::desktop {

void ApiAddressSlot::publish(ServiceMode mode) {
  const std::string address = api_base_url(mode);
  std::vector<std::function<void(const std::string&)>> waiting;
  {
    std::lock_guard lock(mutex_);
    address_ = address;
    waiting.swap(waiting_);
  }
  for (auto& then : waiting) then(address);
}

void ApiAddressSlot::withdraw() {
  std::lock_guard lock(mutex_);
  address_.reset();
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

}  // namespace corvane::desktop
