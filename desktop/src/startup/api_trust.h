// The shell's trust in the program on an API port, over the system's tables: what the address
// slot (api_address.h) checks before it gives an address out again and on each step of its watch.
//
//   embedded  the listener on 7340 is this process (the shell's own server)
//   external  the listener on 7333 is our user's and the daemon unit's own process
//             (DaemonInstaller::listener_is_units)
//
// The holder is the process the socket table names and its listening socket; a holder seen
// before is checked first by a read of that process's descriptors alone.
#pragma once

#include <chrono>

#include "service/service_installer.h"
#include "startup/api_address.h"

namespace corvane::desktop {

// How often the watch checks the holder of the address held.
inline constexpr std::chrono::seconds kApiWatchPeriod{1};

// `installer` outlives the trust.
ApiTrust system_api_trust(DaemonInstaller& installer);

// Starts the watch: a detached thread that calls `slot.recheck()` every kApiWatchPeriod for the
// life of the process. `slot` lives as long as the process.
void watch_api_address(ApiAddressSlot& slot);

}  // namespace corvane::desktop
