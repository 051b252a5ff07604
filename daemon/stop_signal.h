// StopSignals: SIGINT and SIGTERM as a request to stop. While it lives, neither signal ends the
// process: the first sets the event it was given (INFO "Received {name}, stopping"), later ones are
// logged (INFO "Received {name} while stopping") and otherwise ignored.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "util/async/event.h"

namespace corvane::daemon {

class StopSignals {
 public:
  // Handlers run on `io`'s threads.
  StopSignals(boost::asio::io_context& io, async::Event stop);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void arm();

  boost::asio::signal_set signals_;
  async::Event stop_;
};

}  // namespace corvane::daemon
