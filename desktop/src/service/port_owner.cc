/*
 * Sorts the listeners on a port into none, ours or another's from a single reading of the socket
 * table, and words who holds it. Whatever cannot be read counts as another's, so a caller never
 * takes an unknown listener for its own.
 */
#include "service/port_owner.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::desktop {

PortListener port_listener(const platform::SocketTable& sockets, const platform::ProcessTable& processes,
                           std::uint16_t port, uid_t uid) {
  // One query: the port's listeners with every holder.
  auto listeners = sockets.sockets({.port = port, .tcp_listeners_only = true});
  if (!listeners) {
    return {PortListener::Kind::Other, port,
            "an unknown program (the socket table cannot be read: " + listeners.error() + ")"};
  }
  if (listeners->empty()) return {PortListener::Kind::None, port, ""};
  std::optional<pid_t> pid;
  // An entry has no pids when its process cannot be seen, so the first entry that has one supplies
  // the pid.
  const auto held = std::ranges::find_if(*listeners, [](const platform::SocketEntry& e) { return !e.pids.empty(); });
  if (held != listeners->end()) pid = held->pids.front();
  for (const platform::SocketEntry& listener : *listeners) {
    // One foreign listener decides: with uid 501, listeners of 501 and 502 give Other.
    if (listener.uid == uid) continue;
    std::string text = fmt::format("another user's program (uid {}", listener.uid);
    if (pid) text += ", " + platform::process_text(processes, *pid);
    return {PortListener::Kind::Other, port, text + ")", pid};
  }
  return {PortListener::Kind::Ours, port, pid ? platform::process_text(processes, *pid) : "a program of this user",
          pid};
}

}  // namespace corvane::desktop
