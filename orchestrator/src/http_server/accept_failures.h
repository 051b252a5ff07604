// What a listener does when accept() fails: one warning per burst of failures instead of one per
// attempt, and a spare descriptor kept for running out of descriptors. When the process has no
// descriptor left (EMFILE, ENFILE) the spare is given up to accept the waiting connection and close
// it at once, so the client is told instead of waiting in the backlog, and then taken back.
//
// Thread rules: one listener's accept loop uses its own instance, one call at a time.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace corvane::http_server {

class AcceptFailures {
 public:
  // `log_target` and `address` name the listener in its log lines.
  AcceptFailures(std::string log_target, std::string address);
  ~AcceptFailures();
  AcceptFailures(const AcceptFailures&) = delete;
  AcceptFailures& operator=(const AcceptFailures&) = delete;

  // Notes a failed accept. The first failure of a burst is logged at WARN, "Failed to accept
  // connection on {address}: {error}"; the others only counted.
  void failed(const boost::system::error_code& error);
  // Notes an accepted connection, which ends a burst; a burst of more than one failure then gets
  // one INFO line with its count.
  void accepted();
  // True for the errors of running out of descriptors.
  static bool out_of_descriptors(const boost::system::error_code& error);
  // Gives up the spare descriptor, accepts one waiting connection on `acceptor` and closes it,
  // then takes the spare back. False when there was no spare to give up.
  bool shed_one(boost::asio::ip::tcp::acceptor& acceptor);

 private:
  std::string log_target_;
  std::string address_;
  std::uint64_t burst_ = 0;  // failures since the last accepted connection
  int spare_ = -1;           // an open descriptor of /dev/null, or -1
};

}  // namespace corvane::http_server
