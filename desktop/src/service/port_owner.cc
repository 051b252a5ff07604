#include "service/port_owner.h"

#include <fmt/format.h>

namespace corvane::desktop {

PortListener port_listener(const platform::SocketTable& sockets, const platform::ProcessTable& processes,
                           std::uint16_t port, uid_t uid) {
  auto listeners = sockets.tcp_listeners_on_port_held_by(port, {});
  if (!listeners) {
    return {PortListener::Kind::Other, port,
            "an unknown program (the socket table cannot be read: " + listeners.error() + ")"};
  }
  if (listeners->empty()) return {PortListener::Kind::None, port, ""};
  std::optional<pid_t> pid;
  if (auto holder = platform::find_port_holder(sockets, port); holder && holder->kind == platform::PortHolder::Kind::Process) {
    pid = static_cast<pid_t>(holder->pid);
  }
  for (const platform::SocketEntry& listener : *listeners) {
    if (listener.uid == uid) continue;
    std::string text = fmt::format("another user's program (uid {}", listener.uid);
    if (pid) text += ", " + platform::process_text(processes, *pid);
    return {PortListener::Kind::Other, port, text + ")", pid};
  }
  return {PortListener::Kind::Ours, port, pid ? platform::process_text(processes, *pid) : "a program of this user", pid};
}

}  // namespace corvane::desktop
