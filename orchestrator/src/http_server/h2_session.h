// One cleartext HTTP/2 connection (prior knowledge: the client opened with the connection preface).
// Requests are answered by the same handler as HTTP/1.1; the server's SETTINGS are the library's
// defaults with the configured number of concurrent streams.
//
// Runs on the socket's executor (a strand); every member function but the constructor must be
// called there. The socket belongs to the caller and must outlive run().
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_server/handler.h"
#include "http_server/http_message.h"

struct nghttp2_session;

namespace corvane::http_server {

// The 24 bytes an HTTP/2 client sends first.
inline constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

class H2Session : public std::enable_shared_from_this<H2Session> {
 public:
  struct Options {
    std::shared_ptr<const Handler> handler;
    boost::asio::any_io_executor blocking;  // where streamed bodies are made
    std::string peer;                       // "127.0.0.1:5000", for log lines
    std::string log_target;                 // the target of the connection's log lines
    std::size_t head_limit = 65536;         // a larger header block is answered 431
    // Request bodies are kept up to this many bytes when `collect_bodies`, else dropped; a longer
    // one is dropped and marks the request `body_too_large`.
    std::uint64_t body_limit = 0;
    bool collect_bodies = false;
    // A connection with no request being answered for this long is closed (idle time included).
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
    // A stream whose answer sends no body bytes for this long (from when its request went to the
    // handler) is reset: one held by a flow-control window the client never opens counts as
    // stalled, whatever the connection's other streams do. A connection whose socket takes none
    // of its bytes for this long is closed.
    std::chrono::milliseconds send_timeout{std::chrono::seconds(60)};
    std::uint64_t connection = 0;  // the connection's id, given to its requests
    // When set, kept bodies take their bytes from it; a body that finds it spent is dropped and
    // its request answered 503.
    std::shared_ptr<ByteBudget> body_budget;
    std::uint32_t max_concurrent_streams = 100;
    // Told when the connection turns busy (a request is being answered) or idle again (none is, or
    // a write to the socket waits for the client to take its bytes).
    std::function<void(bool busy)> on_busy;
  };

  H2Session(boost::asio::ip::tcp::socket& socket, Options options);
  ~H2Session();
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // Serves the connection until either side ends it. `received` holds the bytes already read from
  // the socket (the preface and whatever followed it).
  boost::asio::awaitable<void> run(std::string received);

  // Graceful shutdown: GOAWAY now; the streams already begun are answered, then the connection
  // closes.
  void begin_shutdown();

 private:
  struct Stream {
    Request request;
    Response response;
    std::uint64_t sent = 0;                         // body bytes handed to the library
    std::size_t head_bytes = 0;                     // size of the request's header block so far
    std::unique_ptr<ByteBudget::Lease> body_lease;  // the kept body's bytes in the body budget
    bool over_budget = false;                       // the body found the body budget spent and was dropped
    bool dispatched = false;                        // the request went to the handler
    bool head = false;                              // a HEAD request: the answer has no body
    std::string piece;                              // compressed bytes made and not yet handed to the library
    std::size_t piece_sent = 0;
    bool compressing = false;                           // the next piece is being made on the pool
    bool reset = false;                                 // reset for making no progress
    std::chrono::steady_clock::time_point progress_at;  // when body bytes last moved (or dispatch)
  };
  struct Callbacks;

  boost::asio::awaitable<void> read_loop();
  boost::asio::awaitable<void> write_loop();
  void notify_writer();
  void dispatch(std::int32_t stream_id);
  void respond(std::int32_t stream_id, Response response);
  // Hands the library the next bytes of a compressed body; asks the pool for the next piece (and
  // defers the stream) when none is ready. A stream that closes asks for no more.
  ssize_t read_compressed(std::int32_t stream_id, Stream& stream, std::uint8_t* buf, std::size_t length,
                          std::uint32_t* data_flags);
  void take_piece(std::int32_t stream_id, std::optional<std::string> piece);
  // Notes the send windows of the open streams before a SETTINGS frame changes them.
  void note_send_windows();
  void update_idle_timer();
  // Resets the streams that made no progress for the send timeout; closes the connection when its
  // socket took nothing for as long.
  void reset_stalled_streams();
  // The earliest moment at which a stream (or the socket) has stalled for the send timeout.
  std::chrono::steady_clock::time_point next_stall() const;
  void set_busy(std::size_t busy);
  // Tells on_busy when the connection's busy state (see Options) changed.
  void report_busy();
  void close_socket();

  boost::asio::ip::tcp::socket& socket_;
  boost::asio::any_io_executor executor_;  // the socket's, usable after the socket is gone
  Options options_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
  std::size_t busy_ = 0;        // streams whose request went to the handler and that are not closed
  bool reported_busy_ = false;  // as last told to on_busy
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer idle_;
  bool idle_armed_ = false;
  bool stall_watch_ = false;  // the timer runs the send timeout (streams busy), not the idle one
  // While a write to the socket waits: since when.
  std::optional<std::chrono::steady_clock::time_point> writing_since_;
  std::uint32_t initial_before_settings_ = 0;  // as noted by note_send_windows
  std::vector<std::int64_t> windows_before_settings_;
  std::int32_t highest_stream_ = 0;  // the highest stream id of a HEADERS frame received
  bool reading_done_ = false;
  bool finished_ = false;
};

}  // namespace corvane::http_server
