/*
 * Catches the daemon's signals in one asio signal set and turns them into events or log lines. The
 * constructor fills the set and starts the first wait; each handler run deals with one signal and
 * then waits again. The first stop or hand-over request sets its own event before `wake`, so
 * whoever wakes finds the reason already there.
 */
#include "daemon/stop_signal.h"

#include <fmt/format.h>

#include <csignal>
#include <cstring>

#include "daemon/daemon.h"
#include "util/log.h"

namespace corvane::daemon {
namespace {

bool is_stop_request(int signal) { return signal == SIGINT || signal == SIGTERM || signal == SIGHUP; }

// Whether the daemon was started with `signal` ignored (as nohup starts a program).
bool ignored_at_start(int signal) {
  // A null new action only reads the current one and changes nothing.
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The signals whose default action ends the process and that nothing but a sender raises.
void add_ignored(boost::asio::signal_set& set) {
  for (int signal : {SIGQUIT, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGXCPU, SIGXFSZ, SIGSTKFLT}) {
    set.add(signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) set.add(signal);
}

}  // namespace

std::string signal_name(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return signal == SIGRTMIN ? std::string("SIGRTMIN") : fmt::format("SIGRTMIN+{}", signal - SIGRTMIN);
  }
  // The abbreviation comes without its prefix, "HUP" for SIGHUP, and is null for a number that has
  // none.
  if (const char* abbreviation = ::sigabbrev_np(signal)) return fmt::format("SIG{}", abbreviation);
  return fmt::format("signal {}", signal);
}

StopSignals::StopSignals(boost::asio::io_context& io, DaemonRequests requests)
    : signals_(io, SIGINT, SIGTERM, SIGUSR1), requests_(std::move(requests)) {
  // Has to be asked before adding, because add installs a handler in place of the ignored state.
  if (!ignored_at_start(SIGHUP)) signals_.add(SIGHUP);  // under nohup a hangup stays ignored
  add_ignored(signals_);
  arm();
}

void StopSignals::arm() {
  signals_.async_wait([this](const boost::system::error_code& error, int signal) {
    if (error) return;  // the set was destroyed
    const std::string name = signal_name(signal);
    if (signal == SIGUSR1) {
      // Checked first so that a hand-over can no longer begin once a stop was requested.
      if (requests_.stop.is_set()) {
        log::info(kDaemonTarget, "Received {} while stopping", name);
      } else if (requests_.hand_over.set()) {
        log::info(kDaemonTarget, "Received {}, handing the services over", name);
        requests_.wake.set();
      } else {
        log::info(kDaemonTarget, "Received {} while handing the services over", name);
      }
    } else if (!is_stop_request(signal)) {
      log::warn(kDaemonTarget, "Received {}; ignoring it", name);
    } else if (requests_.stop.set()) {
      log::info(kDaemonTarget, "Received {}, stopping", name);
      requests_.wake.set();
    } else {
      log::info(kDaemonTarget, "Received {} while stopping", name);
    }
    // async_wait delivers a single signal, so without this call later ones would be caught but
    // never handled.
    arm();
  });
}

}  // namespace corvane::daemon
