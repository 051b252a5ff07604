// Who holds a local TCP port, as error texts name it, from the socket table and the process table.
//
// Blocking (reads of the kernel's tables and of /proc): call from a worker thread. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_table.h"
#include "platform/socket_table.h"

namespace corvane::platform {

// "pid {pid} ({program})", or "pid {pid}" when its program cannot be read. {program} is the
// executable's path, cut to a short prefix.
std::string process_text(const ProcessTable& processes, pid_t pid);

// The process holding a socket on `port` as the texts name it (process_text); "another user's
// program" when a holder exists but cannot be seen (another user's process, unless we are root);
// none when no process holds the port or the table cannot be read.
std::optional<std::string> port_holder_text(const SocketTable& sockets, const ProcessTable& processes,
                                            std::uint16_t port);

// A failed bind of 127.0.0.1:{port} as a start-up says it, from the system's tables: "Port {port}
// on 127.0.0.1 is already in use by {holder}" when a holder shows, else "Cannot listen on
// 127.0.0.1:{port}: {error}".
std::string loopback_bind_error(std::uint16_t port, std::string_view error);

}  // namespace corvane::platform
