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

#include "platform/port_holder_text.h"
#include "platform/process_table.h"
#include "platform/socket_table.h"
#include "service/port_listener.h"

namespace corvane::desktop {

// The TCP listeners on `port` (on every address) against the user `uid`.
PortListener port_listener(const platform::SocketTable& sockets, const platform::ProcessTable& processes,
                           std::uint16_t port, uid_t uid);

// The process holding a socket on `port` as the texts name it (platform/port_holder_text.h).
using platform::port_holder_text;

}  // namespace corvane::desktop
