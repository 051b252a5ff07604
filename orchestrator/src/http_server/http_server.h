// The HTTP server core shared by the static file servers and the control API: a listener that is
// bound before listen() returns, HTTP/1.1 connections with keep-alive and cleartext HTTP/2 ones (a
// client that opens with the HTTP/2 connection preface), head and body limits, a head time-out
// (idle keep-alive time included), a send-progress watch, a cap on open connections (see
// ServerOptions), and a graceful shutdown with a limit. A request that asks for 100 (Continue)
// gets it before its body is read, unless the handler refuses it on its head.
//
// Usage (inside a coroutine of the caller's run time):
//   auto server = HttpServer::listen(executor, endpoint, handler, options);  // bound, or an error
//   ...
//   co_await (*server)->shutdown(std::chrono::seconds(3));  // stops accepting, closes connections
//
// Dropping the last handle without shutdown() is the shutdown signal too: the listener stops at once
// and the connections close gracefully in their own time (idle ones at once).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_server/handler.h"

namespace corvane::http_server {

class Listener;

inline constexpr std::size_t kDefaultConnectionLimit = 256;
// Connections that may be open past the cap for probes (ServerOptions::probe_paths).
inline constexpr std::size_t kProbeReserve = 16;
// The text of the 503 for a request past the cap that is not a probe.
inline constexpr std::string_view kPastCapRefusal = "Server busy: too many connections are open, try again later";

struct ServerOptions {
  std::string log_target;            // the target of the server's log lines
  std::string name = "HTTP server";  // names the server in log lines ("{name} {address}")
  // A request head (request line and fields) longer than this is answered 431.
  std::size_t head_limit = 65536;
  // A request body longer than this is not kept. Unless `pass_oversized_bodies`, the server answers
  // 413 itself; else the handler gets the request marked `body_too_large` (without its body) and
  // the connection closes after the answer.
  std::uint64_t body_limit = 1 << 20;
  bool pass_oversized_bodies = false;
  // HTTP/1.1 bodies are always read (and kept up to the limit); HTTP/2 bodies are kept only when
  // this is set, else dropped as they arrive.
  bool collect_bodies = false;
  // When set, the bodies kept take their bytes from this budget (its key: the connection), over
  // HTTP/1.1 from the announced length on. A body that finds it spent is not kept and answered 503
  // by the server (see Handler::finish_refusal); an HTTP/1.1 connection then closes.
  std::shared_ptr<ByteBudget> body_budget;
  // The SETTINGS_MAX_CONCURRENT_STREAMS of HTTP/2 connections.
  std::uint32_t max_concurrent_streams = 100;
  // Longest time from waiting for a request to its complete head and body (idle keep-alive time
  // included).
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  // Longest wait for the client to take more of an answer (a slow reader, or over HTTP/2 a stream
  // held by a closed flow-control window): the connection is then closed.
  std::chrono::milliseconds send_timeout{std::chrono::seconds(60)};
  // Most connections open at once. A new one past it closes the connection idle longest (waiting
  // for a request, or for its client to take more of an answer), or is itself closed when every
  // open one is busy (but see probe_paths).
  std::size_t connection_limit = kDefaultConnectionLimit;
  // Paths still answered when every connection under the cap is busy (liveness probes): a new
  // connection is then taken in among kProbeReserve more (the idle longest of those making room
  // in turn) and served one HTTP/1.1 request, after which it closes, when that is a GET or HEAD of
  // one of these paths; any other request there gets 503 with the text kPastCapRefusal (finished
  // by the handler) and the connection closes; an HTTP/2 client there is closed. Empty: no reserve.
  std::vector<std::string> probe_paths;
  // Where streamed bodies are made (empty: a small shared pool of this module).
  boost::asio::any_io_executor blocking;
  // Connections run on the listener's executor (each on a strand of its own), or, when this is not
  // empty, in turn on these executors (say one single-threaded io_context per core, which scales
  // better than one context shared by many threads).
  std::vector<boost::asio::any_io_executor> connection_io;
  // Called once per connection, on the connection's executor once its client's first bytes are
  // in and before any of them is parsed, with the connection's local and remote ends: the handler
  // it gives serves every request of that connection and finishes the server's own refusals; null
  // means the server's handler. A connection that never sends (or whose peer is gone by then) is
  // closed without a call.
  std::function<std::shared_ptr<const Handler>(const boost::asio::ip::tcp::endpoint& local,
                                               const boost::asio::ip::tcp::endpoint& remote)>
      connection_handler;
};

class HttpServer {
 public:
  // Opens, binds and listens on `endpoint` (SO_REUSEADDR, close-on-exec); the listener runs on
  // `io`. Fails with the system's error of the step that failed; nothing is logged then.
  static std::expected<std::shared_ptr<HttpServer>, boost::system::error_code> listen(
      boost::asio::any_io_executor io, const boost::asio::ip::tcp::endpoint& endpoint,
      std::shared_ptr<const Handler> handler, ServerOptions options);
  // As listen(), but nothing is accepted until start_accepting(): clients that connect meanwhile
  // wait in the backlog.
  static std::expected<std::shared_ptr<HttpServer>, boost::system::error_code> bind(
      boost::asio::any_io_executor io, const boost::asio::ip::tcp::endpoint& endpoint,
      std::shared_ptr<const Handler> handler, ServerOptions options);
  // Starts accepting, once, on a server made by bind().
  void start_accepting();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound port.
  std::uint16_t port() const;

  // Stops accepting at once and closes idle connections; a request in progress is answered, then its
  // connection closes. Connections still open after `grace` are closed. Completes when the port is
  // closed (a new server can bind it) and every connection has ended (shortly after the grace at
  // the latest). Later calls complete at once.
  boost::asio::awaitable<void> shutdown(std::chrono::milliseconds grace);

  // Stops accepting and asks every connection to finish, without waiting. Later calls do nothing.
  void stop_listening();

  // Number of open connections (for tests and diagnostics).
  std::size_t connection_count() const;

 private:
  explicit HttpServer(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
  std::shared_ptr<Listener> listener_;
};

}  // namespace corvane::http_server
