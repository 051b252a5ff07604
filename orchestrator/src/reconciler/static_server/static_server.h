// The HTTP server of one static service: it binds its port before start() returns, serves the
// router over HTTP/1.1 connections and cleartext HTTP/2 ones (a client that opens with the HTTP/2
// connection preface), and shuts down within a grace period on request.
//
// Usage (inside a coroutine of the caller's run time):
//   auto server = StaticServer::start(executor, config);        // bound and listening, or an error
//   ...
//   co_await (*server)->shutdown(std::chrono::seconds(3));      // stops accepting, closes connections
//
// Dropping the last handle without shutdown() is the shutdown signal too: the listener stops at once
// and the connections close gracefully in their own time (idle ones at once).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reconciler/static_server/small_file_cache.h"
#include "util/error.h"

namespace corvane::static_server {

struct StaticServerConfig {
  std::string service_name;  // names the service in errors
  std::uint16_t port = 0;    // 0: any free port (tests); see StaticServer::port()
  std::string address = "0.0.0.0";
  std::filesystem::path content_dir;
  std::string root_path = "/";
  std::string index_file = "index.html";  // not read: the index page is always "index.html"
  bool spa_mode = false;
  std::map<std::string, std::string> runtime_config;
  // Longest time from waiting for a request to its complete head (idle keep-alive time included).
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  // Longest wait for the client to take more of an answer (a slow reader, or over HTTP/2 a stream
  // held by a closed flow-control window): the connection is then closed.
  std::chrono::milliseconds send_timeout{std::chrono::seconds(60)};
  // Most connections open at once; past it the connection idle longest is closed.
  std::size_t connection_limit = 256;
  // Bounds of this server's cache of small files' bytes (small_file_cache.h).
  SmallFileCacheLimits file_cache;
};

class StaticServer {
 public:
  // Builds the router, binds and listens. Fails with FileSystem "Static serve directory does not
  // exist" or with Service "Failed to bind static server to {address}: {error}". The listener runs
  // on `io`; connections too (each on a strand of its own), or, when `connection_io` is not empty,
  // in turn on its executors (say one single-threaded io_context per core, which scales better
  // than one context shared by many threads). File reads and compression run on `blocking`, or on
  // a small shared pool of this module when `blocking` is empty.
  static Result<std::shared_ptr<StaticServer>> start(boost::asio::any_io_executor io, StaticServerConfig config,
                                                     boost::asio::any_io_executor blocking = {},
                                                     std::vector<boost::asio::any_io_executor> connection_io = {});
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  // The bound port.
  std::uint16_t port() const;

  // Stops accepting at once and closes idle connections; a request in progress is answered, then its
  // connection closes. Connections still open after `grace` are closed. Completes when the port is
  // closed (a new server can bind it) and every connection has ended (shortly after the grace at
  // the latest). Later calls complete at once.
  boost::asio::awaitable<void> shutdown(std::chrono::milliseconds grace);

  // Number of open connections (for tests and diagnostics).
  std::size_t connection_count() const;

  struct Impl;

 private:
  explicit StaticServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvane::static_server
