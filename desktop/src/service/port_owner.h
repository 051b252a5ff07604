// Who holds a local TCP port, as the socket table shows it: the shell trusts the control API on a
// port only when its listener is our user's, and its error texts name whoever holds a port it
// needs.
//
// Blocking (reads of the kernel's tables and of /proc): call from a worker thread. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process_table.h"
#include "platform/socket_table.h"
#include "service/port_listener.h"

namespace corvane::desktop {

// The TCP listeners on `port` (on every address) against the user `uid`.
PortListener port_listener(const platform::SocketTable& sockets, const platform::ProcessTable& processes,
                           std::uint16_t port, uid_t uid);

// The process holding a socket on `port` as the texts name it: "pid {pid} ({program})", or
// "pid {pid}" when its program cannot be read; "another user's program" when a holder exists but
// cannot be seen (another user's process, unless we are root); none when no process holds the port
// or the table cannot be read. {program} is the executable's path, cut to a short prefix.
std::optional<std::string> port_holder_text(const platform::SocketTable& sockets,
                                            const platform::ProcessTable& processes, std::uint16_t port);

}  // namespace corvane::desktop
