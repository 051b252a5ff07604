// StopSignals: what the daemon does on the signals that would otherwise end it without a word.
// While it lives, none of them ends the process:
//   SIGINT, SIGTERM, SIGHUP (a closed terminal)  a request to stop: the first sets `stop` and `wake`
//       (INFO "Received {name}, stopping"); later ones are logged (INFO "Received {name} while
//       stopping") and otherwise ignored. A SIGHUP that was ignored when the daemon started (nohup)
//       stays ignored.
//   SIGUSR1  a request to hand the services over to the next orchestrator (the desktop application
//       taking them back): before any stop request, the first sets `hand_over` and `wake` (INFO
//       "Received SIGUSR1, handing the services over"); later ones are logged (INFO "Received
//       SIGUSR1 while handing the services over", or "... while stopping" after a stop request)
//       and otherwise ignored.
//   SIGQUIT, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGXCPU, SIGXFSZ,
//   SIGSTKFLT and the real-time signals  logged (WARN "Received {name}; ignoring it") and ignored.
// (SIGPIPE is ignored by the run time; SIGKILL and the signals of a fault cannot be caught here.)
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <string>

#include "util/async/event.h"

namespace corvane::daemon {

// What the signals ask of the daemon.
struct DaemonRequests {
  async::Event stop;
  async::Event hand_over;
  async::Event wake;  // set with either (and by whatever else must wake the daemon)
};

class StopSignals {
 public:
  // Handlers run on `io`'s threads.
  StopSignals(boost::asio::io_context& io, DaemonRequests requests);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void arm();

  boost::asio::signal_set signals_;
  DaemonRequests requests_;
};

// "SIGHUP", "SIGUSR1", "SIGRTMIN+3", ...; "signal {n}" for a number without a name.
std::string signal_name(int signal);

}  // namespace corvane::daemon
