// PortListener: who listens on a local TCP port, as the shell judges it before it trusts the control
// API there (port_owner.h finds it).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::desktop {

// Who listens on a port.
struct PortListener {
  enum class Kind {
    None,   // no TCP listener on the port
    Ours,   // every TCP listener on it is owned by our user
    Other,  // some listener is another user's, or the table cannot be read
  };
  Kind kind = Kind::None;
  std::uint16_t port = 0;  // the port looked at
  // Who, as the texts name it. For Other: "another user's program (uid 65534, pid 4242
  // (/usr/bin/python3))", "another user's program (uid 65534)" when its process cannot be seen, or
  // "an unknown program (the socket table cannot be read: {error})". For Ours: "pid 4242
  // ({program})", or "a program of this user" when its process cannot be seen.
  std::string holder;
  // The process holding the listener, when it can be seen.
  std::optional<pid_t> pid;
};

}  // namespace corvane::desktop
