/*
 * Answers from the cheapest evidence first: the caller's reading, then the port's listeners
 * without their holders, then a search for the process among those holders. Both shortcuts need
 * the remembered inode listed on the port and still behind the remembered descriptor, since either
 * may have changed. Only the full search updates the memory.
 */
#include "platform/held_listeners.h"

#include <algorithm>
#include <span>

#include "platform/socket_holders.h"

namespace corvane::platform {

HeldListeners::HeldListeners(const SocketTable& table, std::filesystem::path proc_root)
    : table_(table), proc_root_(std::move(proc_root)) {}

bool HeldListeners::holds(std::uint16_t port, pid_t pid, const TcpListenerReading* reading) {
  std::optional<Held> known = remembered(port);
  // Another process's entry is just ignored here; it stays until the search below replaces or
  // erases it.
  if (known && known->pid != pid) known.reset();
  const auto still_through = [&](const Held& held) { return holds_through(proc_root_, pid, held.fd, held.inode); };
  if (known && reading && reading->listened(port, known->inode) && still_through(*known)) return true;
  if (known) {
    // The port's listeners alone, no descriptor table read: is the remembered one still among them?
    const std::span<const pid_t> nobody;
    auto listeners = table_.sockets({.port = port, .tcp_listeners_only = true, .holders_among = nobody});
    // A failed read proves nothing about the descriptor, so the memory is kept.
    if (!listeners) return false;
    const bool listed = std::ranges::any_of(*listeners, [&](const SocketEntry& e) { return e.inode == known->inode; });
    if (listed && still_through(*known)) return true;
  }
  const pid_t candidates[] = {pid};
  auto listeners = table_.sockets({.port = port, .tcp_listeners_only = true, .holders_among = candidates});
  if (!listeners) return false;
  const auto held = std::ranges::find_if(*listeners, [](const SocketEntry& e) { return !e.pids.empty(); });
  if (held == listeners->end()) {
    remember(port, std::nullopt);
    return false;
  }
  const int fd = descriptor_holding(proc_root_, pid, held->inode);
  // The descriptor may be gone by now. The answer still stands, but with nothing to remember the
  // port's entry is erased.
  remember(port, fd < 0 ? std::nullopt : std::optional(Held{pid, held->inode, fd}));
  return true;
}

std::optional<HeldListeners::Held> HeldListeners::remembered(std::uint16_t port) const {
  std::lock_guard lock(mu_);
  auto found = by_port_.find(port);
  if (found == by_port_.end()) return std::nullopt;
  return found->second;
}

void HeldListeners::remember(std::uint16_t port, std::optional<Held> held) {
  std::lock_guard lock(mu_);
  if (held) {
    by_port_.insert_or_assign(port, *held);
  } else {
    by_port_.erase(port);
  }
}

}  // namespace corvane::platform
