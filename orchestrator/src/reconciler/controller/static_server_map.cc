#include "reconciler/controller/static_service.h"

namespace corvane {

void StaticServerMap::insert(std::string_view name, StaticServerHandle handle) {
  std::optional<StaticServerHandle> replaced;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) {
      entries_.emplace(std::string(name), std::move(handle));
      return;
    }
    replaced.emplace(std::move(it->second));
    it->second = std::move(handle);
  }
  // `replaced` goes out of scope here, outside the lock: its dropped sender is the old server's
  // shutdown signal, and its listener task runs on to its end, detached.
}

std::optional<StaticServerHandle> StaticServerMap::take(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return std::nullopt;
  StaticServerHandle handle = std::move(it->second);
  entries_.erase(it);
  return handle;
}

bool StaticServerMap::contains(std::string_view name) const {
  std::lock_guard lock(mu_);
  return entries_.contains(std::string(name));
}

bool StaticServerMap::serving(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(name));
  return it != entries_.end() && it->second.listener.valid() && !it->second.listener.is_finished();
}

}  // namespace corvane
