/*
 * Admits connections up to a cap by counting entries, places held and evictions under one mutex.
 * make_room() holds a place, which add() turns into an entry or give_back_room() returns; remove()
 * drops the entry later.
 */
#include "http_server/connection_table.h"

namespace corvane::http_server {

void TrackedConnection::mark_idle(bool idle) {
  idle_since_.store(idle ? std::chrono::steady_clock::now().time_since_epoch().count() : kBusy,
                    std::memory_order_relaxed);
}

bool ConnectionTable::make_room() {
  std::shared_ptr<TrackedConnection> victim;
  {
    std::lock_guard lock(mu_);
    // Evicted entries stay in the map until remove(), so they are subtracted: at a limit of 100,
    // 100 entries with 1 evicted and 1 held count as 100, and the next caller must evict another.
    if (entries_.size() + held_ - evicted_ < limit_) {
      ++held_;
      return true;
    }
    Entry* oldest = nullptr;
    std::int64_t oldest_since = TrackedConnection::kBusy;
    for (auto& [key, entry] : entries_) {
      if (entry.evicted) continue;
      const std::int64_t since = entry.connection->idle_since();
      // kBusy is the largest value, so busy connections are passed over here.
      if (since >= oldest_since) continue;
      oldest = &entry;
      oldest_since = since;
    }
    if (oldest == nullptr) return false;
    oldest->evicted = true;
    ++evicted_;
    ++held_;
    victim = oldest->connection;
  }
  // Called without the lock, on a reference that outlives a concurrent remove().
  victim->close_if_idle();
  return true;
}

void ConnectionTable::add(std::uint64_t id, const std::shared_ptr<TrackedConnection>& connection) {
  std::lock_guard lock(mu_);
  if (held_ > 0) --held_;
  entries_.emplace(id, Entry{connection});
}

bool ConnectionTable::give_back_room() {
  std::lock_guard lock(mu_);
  if (held_ > 0) --held_;
  return entries_.empty() && held_ == 0;
}

bool ConnectionTable::remove(std::uint64_t id) {
  // Declared before the lock and so destroyed after it: a last reference runs the connection's
  // destructor with the mutex free.
  std::shared_ptr<TrackedConnection> gone;  // released after the lock
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    if (it->second.evicted) --evicted_;
    gone = std::move(it->second.connection);
    entries_.erase(it);
  }
  return entries_.empty() && held_ == 0;
}

std::vector<std::shared_ptr<TrackedConnection>> ConnectionTable::alive() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<TrackedConnection>> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) out.push_back(entry.connection);
  return out;
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return entries_.size() + held_;
}

}  // namespace corvane::http_server
