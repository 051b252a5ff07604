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
    if (entries_.size() - evicted_ < limit_) return true;
    Entry* oldest = nullptr;
    std::int64_t oldest_since = TrackedConnection::kBusy;
    for (auto& [key, entry] : entries_) {
      if (entry.evicted) continue;
      auto alive = entry.connection.lock();
      if (alive == nullptr || alive->idle_since() >= oldest_since) continue;
      oldest = &entry;
      oldest_since = alive->idle_since();
      victim = std::move(alive);
    }
    if (oldest == nullptr) return false;
    oldest->evicted = true;
    ++evicted_;
  }
  victim->close_if_idle();
  return true;
}

void ConnectionTable::add(std::uint64_t id, const std::shared_ptr<TrackedConnection>& connection) {
  std::lock_guard lock(mu_);
  entries_.emplace(id, Entry{connection});
}

bool ConnectionTable::remove(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    if (it->second.evicted) --evicted_;
    entries_.erase(it);
  }
  return entries_.empty();
}

std::vector<std::shared_ptr<TrackedConnection>> ConnectionTable::alive() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<TrackedConnection>> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) {
    if (auto c = entry.connection.lock()) out.push_back(std::move(c));
  }
  return out;
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace corvane::http_server
