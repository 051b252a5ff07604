/*
 * Puts the holder of a port into words for error messages: the socket table gives the holder, the
 * process table its program. The bind error builds on both and falls back to the caller's error
 * text.
 */
#include "platform/port_holder_text.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace corvane::platform {

std::string process_text(const ProcessTable& processes, pid_t pid) {
  const std::optional<std::filesystem::path> program = processes.links(pid).executable;
  if (!program) return fmt::format("pid {}", pid);
  return fmt::format("pid {} ({})", pid, clipped(program->native()));
}

std::optional<std::string> port_holder_text(const SocketTable& sockets, const ProcessTable& processes,
                                            std::uint16_t port) {
  auto holder = find_port_holder(sockets, port);
  if (!holder) return std::nullopt;
  switch (holder->kind) {
    // A free port gives the same answer as an unreadable table, so callers cannot tell the two
    // apart.
    case PortHolder::Kind::Free: return std::nullopt;
    case PortHolder::Kind::Unknown: return std::string("another user's program");
    case PortHolder::Kind::Process: return process_text(processes, static_cast<pid_t>(holder->pid));
  }
  return std::nullopt;
}

std::string loopback_bind_error(std::uint16_t port, std::string_view error) {
  // This looks at the port as it is now, after the bind failed; a holder gone since then leads to
  // the second text.
  if (auto holder = port_holder_text(LinuxSocketTable(), LinuxProcessTable(), port)) {
    return fmt::format("Port {} on 127.0.0.1 is already in use by {}", port, *holder);
  }
  return fmt::format("Cannot listen on 127.0.0.1:{}: {}", port, error);
}

}  // namespace corvane::platform
