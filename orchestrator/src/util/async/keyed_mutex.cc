/*
 * Hands out locks by name from a map of counted entries. lock() and try_lock() first call enter(),
 * which counts the caller in, and only then try for the entry's own mutex. Guard::unlock() and
 * failed attempts call leave(), which erases the entry at zero users. mu_ guards the map and the
 * counts and is not held while a coroutine waits.
 */
#include "util/async/keyed_mutex.h"

#include <exception>
#include <utility>

namespace corvane::async {

KeyedMutex::Guard::Guard(KeyedMutex* owner, Iterator entry, AsyncMutex::Guard lock)
    : owner_(owner), entry_(entry), lock_(std::move(lock)) {}

KeyedMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_), lock_(std::move(other.lock_)) {}

KeyedMutex::Guard& KeyedMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    owner_ = std::exchange(other.owner_, nullptr);
    entry_ = other.entry_;
    lock_ = std::move(other.lock_);
  }
  return *this;
}

// Clearing owner_ first makes a repeated call, or one on a moved-from guard, do nothing. The inner
// lock is released before leave(), which may destroy its mutex.
void KeyedMutex::Guard::unlock() {
  auto* owner = std::exchange(owner_, nullptr);
  if (!owner) return;
  lock_.unlock();
  owner->leave(entry_);
}

KeyedMutex::Iterator KeyedMutex::enter(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = entries_.try_emplace(name).first;  // map nodes are stable while users > 0
  ++it->second.users;
  return it;
}

void KeyedMutex::leave(Iterator entry) {
  std::lock_guard lock(mu_);
  if (--entry->second.users == 0) entries_.erase(entry);
}

boost::asio::awaitable<KeyedMutex::Guard> KeyedMutex::lock(std::string name) {
  auto entry = enter(name);
  AsyncMutex::Guard held;
  try {
    held = co_await entry->second.mutex.lock();
  } catch (...) {
    // A cancelled wait ends here too; without this the count would never reach zero.
    leave(entry);
    throw;
  }
  co_return Guard(this, entry, std::move(held));
}

std::optional<KeyedMutex::Guard> KeyedMutex::try_lock(const std::string& name) {
  auto entry = enter(name);
  std::optional<AsyncMutex::Guard> held = entry->second.mutex.try_lock();
  if (!held) {
    leave(entry);
    return std::nullopt;
  }
  return Guard(this, entry, std::move(*held));
}

std::size_t KeyedMutex::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::vector<std::string> KeyedMutex::names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

}  // namespace corvane::async
