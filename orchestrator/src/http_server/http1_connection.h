// One accepted connection of a server, served on its socket's strand: HTTP/1.1 requests one after
// another (keep-alive) under the head time-out (idle keep-alive time included) and the head and
// body limits, 100 (Continue) before a body that is read, bodies kept within the body budget, and
// the server's own refusals (400, 413, 431, 503) finished by the connection's handler; a refusal
// (or any answer to a request whose body was not read whole) ends the connection after the rest of
// the request is read and dropped, within a bound (drain()). A
// connection that opens with the HTTP/2 preface is handed to an H2Session for the rest of its life.
// A send that waits for the peer longer than the send timeout closes the connection; while a send
// waits, the connection counts as idle (since the wait began), so that a client that takes none of
// its answer can be closed to make room as an idle one can. A new connection counts toward the cap
// as busy until its first turn, when it reads what its client sent already; only then can it be
// the idle one closed to make room. A connection taken in past the cap for probes serves one
// request of ServerOptions::probe_paths and closes (any other request: 503, kPastCapRefusal).
//
// Thread rules: run() serves on the socket's executor; the TrackedConnection calls may come from
// any thread and are carried over to it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "http_server/connection_table.h"
#include "http_server/deadline.h"
#include "http_server/h2_session.h"
#include "http_server/http1_writer.h"
#include "http_server/server_context.h"

namespace corvane::http_server {

class Http1Connection : public TrackedConnection,
                        public std::enable_shared_from_this<Http1Connection>,
                        private SendWatch {
 public:
  // `socket` runs on a strand of its own; `peer` names the client in log lines ("127.0.0.1:5000");
  // `probes_only`: the connection was taken in past the cap, for probes.
  Http1Connection(std::shared_ptr<ServerContext> server, boost::asio::ip::tcp::socket socket, std::string peer,
                  bool probes_only = false);

  // Serves the connection until either side ends it or the server stops; the socket is closed then.
  boost::asio::awaitable<void> run();

  // Graceful shutdown: an idle connection closes now; a busy one after its answer.
  void begin_shutdown() override;
  void force_close() override;
  void close_if_idle() override;

 private:
  void close();
  // Reads what the client sent already, without waiting (nothing on a failure, which the read that
  // waits then meets): a new client's request that is here is read in the connection's first
  // turn, so that the connection is busy before a burst of accepts behind it needs room.
  void read_waiting(boost::beast::flat_buffer& buffer);
  // Takes the connection's handler from the server's connection_handler, if it has one; false when
  // the peer is gone.
  bool choose_handler();
  boost::asio::awaitable<bool> opens_with_h2_preface(boost::beast::flat_buffer& buffer, boost::beast::error_code& ec);
  boost::asio::awaitable<boost::beast::error_code> serve_one(boost::beast::flat_buffer& buffer, bool& keep_alive);
  boost::asio::awaitable<boost::beast::error_code> refuse(int status, std::string text = {});
  // After an answer that left part of its request unread: ends the sending side, then reads and
  // drops what the client still sends (up to 16 MiB, for 5 s at most), so that a client that
  // writes its whole request before it reads gets the answer, not a reset.
  boost::asio::awaitable<void> drain();
  // Whether a request may be served on a connection past the cap: a GET or HEAD of a probe path.
  bool is_probe(const Request& head) const;
  // While a send waits for the peer: closes the connection when the wait outlasts the send
  // timeout, and marks it idle meanwhile. Each call starts the time anew; every wait of a send
  // calls it.
  void watch_send() override;
  void unwatch_send() override;
  const ServerOptions& options() const { return server_->options; }

  std::shared_ptr<ServerContext> server_;
  std::shared_ptr<const Handler> handler_;  // the server's, or the one chosen for this connection
  boost::asio::ip::tcp::socket socket_;
  std::string peer_;
  const std::uint64_t id_;
  const bool probes_only_;
  bool peer_http10_ = false;  // the last request came as HTTP/1.0
  bool idle_ = false;         // waiting for the first byte of a request
  bool unread_ = false;       // an answer went out before its request was read whole (the connection then ends)
  // (The table's idle mark is wider: from the end of an answer until a request head is complete.)
  std::shared_ptr<H2Session> h2_;  // once the connection turned out to speak HTTP/2
  // The head time-out: from the wait for a request to its end (body included); closes the socket.
  Deadline head_deadline_;
  // The send time-out, while a send waits for the peer.
  Deadline send_deadline_;
  Http1Writer writer_;
};

}  // namespace corvane::http_server
