#include "service/port_owner.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace corvane::desktop {
namespace {

std::string pid_text(const platform::ProcessTable& processes, pid_t pid) {
  const std::optional<std::filesystem::path> program = processes.links(pid).executable;
  if (!program) return fmt::format("pid {}", pid);
  return fmt::format("pid {} ({})", pid, clipped(program->native()));
}

}  // namespace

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
    if (pid) text += ", " + pid_text(processes, *pid);
    return {PortListener::Kind::Other, port, text + ")", pid};
  }
  return {PortListener::Kind::Ours, port, pid ? pid_text(processes, *pid) : "a program of this user", pid};
}

std::optional<std::string> port_holder_text(const platform::SocketTable& sockets,
                                            const platform::ProcessTable& processes, std::uint16_t port) {
  auto holder = platform::find_port_holder(sockets, port);
  if (!holder) return std::nullopt;
  switch (holder->kind) {
    case platform::PortHolder::Kind::Free: return std::nullopt;
    case platform::PortHolder::Kind::Unknown: return std::string("another user's program");
    case platform::PortHolder::Kind::Process: return pid_text(processes, static_cast<pid_t>(holder->pid));
  }
  return std::nullopt;
}

}  // namespace corvane::desktop
