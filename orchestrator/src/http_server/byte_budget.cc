/*
 * Keeps a grand total and a sum for each key in step under one mutex; leases change both only
 * through reserve() and release().
 */
#include "http_server/byte_budget.h"

namespace corvane::http_server {

ByteBudget::Lease::~Lease() { budget_->release(key_, bytes_); }

bool ByteBudget::Lease::grow_to(std::uint64_t bytes) {
  if (bytes <= bytes_) return true;
  // Only the difference is reserved: growing from 60 to 100 asks for 40.
  if (!budget_->reserve(key_, bytes - bytes_)) return false;
  bytes_ = bytes;
  return true;
}

std::unique_ptr<ByteBudget::Lease> ByteBudget::take(std::uint64_t key, std::uint64_t bytes) {
  if (!reserve(key, bytes)) return nullptr;
  return std::make_unique<Lease>(shared_from_this(), key, bytes);
}

bool ByteBudget::reserve(std::uint64_t key, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  auto it = by_key_.find(key);
  const std::uint64_t held = it == by_key_.end() ? 0 : it->second;
  // Compares with the room left, because used_ + bytes could wrap; the subtractions cannot, as
  // neither sum passes its limit.
  if (bytes > total_ - used_ || bytes > per_key_ - held) return false;
  used_ += bytes;
  if (bytes > 0) by_key_[key] = held + bytes;
  return true;
}

void ByteBudget::release(std::uint64_t key, std::uint64_t bytes) {
  // An empty lease may have no map entry to subtract from.
  if (bytes == 0) return;
  std::lock_guard lock(mu_);
  used_ -= bytes;
  auto it = by_key_.find(key);
  if ((it->second -= bytes) == 0) by_key_.erase(it);
}

std::uint64_t ByteBudget::in_use() const {
  std::lock_guard lock(mu_);
  return used_;
}

std::uint64_t ByteBudget::in_use(std::uint64_t key) const {
  std::lock_guard lock(mu_);
  auto it = by_key_.find(key);
  return it == by_key_.end() ? 0 : it->second;
}

}  // namespace corvane::http_server
