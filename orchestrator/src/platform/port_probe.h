// Whether a TCP listener could take a port now, asked of the system itself: a plain socket
// (close-on-exec) is bound to 0.0.0.0:{port} with address reuse, made to listen and closed. No
// reactor ever sees that socket, so no poll on another thread holds it past its close: the port is
// free again when the call returns, for the listener that the caller binds next.
//
// Blocking only for the system calls; thread-safe.
#pragma once

#include <cstdint>

namespace corvane::platform {

bool can_listen_on(std::uint16_t port);

}  // namespace corvane::platform
