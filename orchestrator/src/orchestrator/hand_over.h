// hand_over: an orchestrator lets go of its services for the next orchestrator on its data directory
// (the desktop's embedded one handing them to the daemon, a daemon handing them back), instead of
// stopping them.
//
// It cancels the loops' token and the reconciler loop's token, then waits up to 10 s each for the
// refresh loop and the LAN IP monitor and for the reconciler's loop to its end, however long (a
// pass that still runs could start a service beside the next orchestrator's), and empties their
// slots. No instance is stopped, no marker is touched, and nothing is logged. The data directory's
// lock stays with the orchestrator's last copy: the caller lets go of its copies (and of the API
// server's) for the next orchestrator to take it. A task that failed counts as ended.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "orchestrator/orchestrator.h"

namespace corvane {

boost::asio::awaitable<void> hand_over(Orchestrator orchestrator);

}  // namespace corvane
