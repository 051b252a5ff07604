// ApiServer: the control API as a running HTTP service on its own threads, so that the probes
// answer while the orchestrator's core is busy.
//
// Usage (inside a coroutine of the host's run time):
//   ApiServer server(config, orchestrator);
//   Status ended = co_await server.serve_with_shutdown(receiver.wait());  // until the signal
//
// serve_with_shutdown fails, before anything is logged, with the configuration's fault
// (check_config: an empty key, or every origin allowed without a key), or with the system's
// error when the address cannot be bound.
// Once bound it logs INFO "Starting Corvane API server on {addr} (IPv4/IPv6 with graceful
// shutdown)" ({addr}: the configured address, port 0 included), serves HTTP/1.1 and cleartext
// HTTP/2 until `signal` completes (or throws), then stops accepting, lets requests in progress
// finish, closes idle connections, closes what is still open after the drain limit, logs WARN "API
// server shut down gracefully" and succeeds. It never stops the orchestrator.
//
// Each connection is checked once, when its client first sends: a peer whose socket belongs to
// neither this process's user nor root, or cannot be found among this machine's sockets, gets 403
// with an empty body for every request (PeerCheck), whatever its address.
//
// At most ApiServerConfig::connection_limit connections are served at once; past it the one idle
// longest (waiting for a request, or for its client to take its answer) is closed to make room.
// When every one is busy, the probes (GET or HEAD /livez, /readyz, /api/orchestrator/status) are
// still answered on a few connections past the cap, one request each; anything else there gets
// 503 "Server busy: too many connections are open, try again later".
//
// The server runs on four threads of its own, started by bind() (or serve_with_shutdown) and joined
// before serve_with_shutdown returns, or when an object that was bound but never served goes; it
// must not be awaited from a thread of its own. One serve_with_shutdown per object.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/api_orchestrator.h"
#include "api/api_server_config.h"
#include "api/router.h"
#include "http_server/handler.h"
#include "util/error.h"

namespace corvane::api {

class ApiServer {
 public:
  ApiServer(ApiServerConfig config, std::shared_ptr<ApiOrchestrator> orchestrator);
  // Serves this route table instead of the control API's own (tests of the layers).
  ApiServer(ApiServerConfig config, std::shared_ptr<const Router> router);
  ~ApiServer();

  // The route table with its layers; binds nothing.
  std::shared_ptr<const http_server::Handler> create_app() const;

  // Checks the configuration and binds the address without serving: clients that connect wait in
  // the backlog until serve_with_shutdown, which binds itself when this was not called. Fails as
  // serve_with_shutdown does, logging nothing. Once per object; not from a thread of its own.
  Status bind();

  boost::asio::awaitable<Status> serve_with_shutdown(boost::asio::awaitable<void> signal);

  // The bound port once the address is bound, else 0. Any thread.
  std::uint16_t port() const { return port_.load(); }

  const ApiServerConfig& config() const { return config_; }

 private:
  ApiServerConfig config_;
  struct Bound;

  std::shared_ptr<const Router> router_;
  std::atomic<std::uint16_t> port_{0};
  std::unique_ptr<Bound> bound_;  // from bind() to the end of serve_with_shutdown
};

}  // namespace corvane::api
