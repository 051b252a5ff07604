#include "daemon/stop_signal.h"

#include <csignal>
#include <cstring>

#include "daemon/daemon.h"
#include "util/log.h"

namespace corvane::daemon {

StopSignals::StopSignals(boost::asio::io_context& io, async::Event stop)
    : signals_(io, SIGINT, SIGTERM), stop_(std::move(stop)) {
  arm();
}

void StopSignals::arm() {
  signals_.async_wait([this](const boost::system::error_code& error, int signal) {
    if (error) return;  // the set was destroyed
    const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    if (stop_.set()) {
      log::info(kDaemonTarget, "Received {}, stopping", name);
    } else {
      log::info(kDaemonTarget, "Received {} while stopping", name);
    }
    arm();
  });
}

}  // namespace corvane::daemon
