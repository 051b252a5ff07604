// A TCP port on 127.0.0.1 for a test to give to a server it starts later.
//
// The port comes from 20000-29999, below the kernel's ephemeral range, so no outgoing connection of another
// test can be given it as its local port in the meantime, and it is reserved for the life of the
// calling process: every test process on the machine takes its ports through here and never
// hands out a port that another living test process holds. A port that something already
// listens on (or that a closing connection still holds) is skipped.
#pragma once

#include <cstdint>

namespace corvane::testing {

std::uint16_t free_port();

}  // namespace corvane::testing
