// The listening side of one server: the socket (opened, bound and listening before the server is
// handed out), the accept loop and the stop. Each wake-up of the loop takes one connection through
// the reactor and then the rest of the backlog without waiting, kAcceptBatch at a time (never
// more than the connection cap) with a turn of the executor between batches, so that a backlog of
// thousands costs one wake-up per batch and one listener does not keep the executor's other work
// waiting. Each accepted connection is first admitted to the open connections; one turned away
// under the connection cap (and past its probe reserve) is closed at once, before any session is
// made for it, with the DEBUG line "Refusing connection on {name} {address}: {limit} connections
// are busy"; one taken into the reserve is logged "Taking connection on {name} {address} for
// probes only: {limit} connections are busy". An admitted one
// (with no-delay from the listening socket, and close-on-exec) gets its session on its executor
// (the listener's, or the `connection_io` executors in turn), not in the loop, and runs on a
// strand of its own. A failed accept goes to AcceptFailures (one warning
// per burst); when the process is out of descriptors a waiting connection is shed, or else the
// loop pauses 50 ms before it accepts again.
//
// Thread rules: the accept loop and the socket's close run on the listener's strand; the other
// members may be called from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "http_server/accept_ready.h"
#include "http_server/open_connections.h"
#include "http_server/server_context.h"
#include "util/async/event.h"

namespace corvane::http_server {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // The listener runs on a strand of `io`.
  Listener(boost::asio::any_io_executor io, std::shared_ptr<ServerContext> server);

  // Opens, binds and listens on `endpoint` (SO_REUSEADDR, close-on-exec). Fails with the system's
  // error of the step that failed; nothing is logged then.
  boost::system::error_code bind(const boost::asio::ip::tcp::endpoint& endpoint);
  // Starts accepting.
  void start();
  // Stops accepting, closes the socket on the listener's strand and gives every open connection
  // the shutdown signal. Later calls do nothing.
  void stop_listening();
  // Completes once the socket is closed (after stop_listening()).
  boost::asio::awaitable<void> port_closed() const { return port_closed_.wait(); }

  std::uint16_t port() const { return bound_port_; }
  OpenConnections& connections() { return connections_; }

 private:
  // Connections taken from the backlog per wake-up before the executor's other work gets a turn.
  static constexpr std::size_t kAcceptBatch = 64;

  boost::asio::awaitable<void> accept_loop();
  // Admits one accepted connection and hands it to open() on its executor, or closes it when every
  // open one is busy.
  void take(ReadyConnection ready);
  // Makes the admitted connection's session, on `home`, and starts serving it on a strand of its own.
  void open(ReadyConnection ready, boost::asio::any_io_executor home, std::uint64_t id, Admission room);

  boost::asio::any_io_executor io_;
  std::shared_ptr<ServerContext> server_;
  std::string address_;  // "0.0.0.0:8080", in every log line
  std::uint16_t bound_port_ = 0;
  boost::asio::ip::tcp protocol_ = boost::asio::ip::tcp::v4();
  boost::asio::ip::tcp::acceptor acceptor_;
  async::Event port_closed_;  // set once the acceptor is closed on its strand
  OpenConnections connections_;
  std::uint64_t next_id_ = 0;  // used by the accept loop only
  std::size_t next_io_ = 0;    // used by the accept loop only
};

}  // namespace corvane::http_server
