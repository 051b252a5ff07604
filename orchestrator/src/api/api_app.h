// The complete HTTP application of the control API: the route table wrapped in its layers. Seen
// from a request, in order:
//   1. request guard  Host must name loopback; a foreign Origin is refused (403, empty), the
//                     server's own origin passes
//   2. cross-origin   OPTIONS answered here; every answer gets the allow-origin and Vary headers
//   3. tracing        debug events for the request and its answer, an error event for a 5xx
//   4. API key        only when a key is configured (401, empty)
//   5. time-out       408, empty, when the route has not answered within the limit; the route's
//                     work goes on to its end in its own task
//   6. body limit     10 MiB, enforced by the server core: the body readers see `body_too_large`;
//                     bodies being received share a budget (per connection and in all), and a
//                     body that finds it spent is answered by the core, 503 with the ErrorResponse
//                     "Server busy: too many request bodies are being received, try again later"
//   7. route table
// The core's other 503, for a request other than a probe on a connection taken in past the
// connection cap, gets its text as the ErrorResponse ("Server busy: too many connections are open,
// try again later").
// Shared read-only by all connections; serve() runs on a connection's strand.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "api/api_key_check.h"
#include "api/api_server_config.h"
#include "api/cors.h"
#include "api/request_guard.h"
#include "api/router.h"
#include "http_server/handler.h"

namespace corvane::api {

inline constexpr std::uint64_t kBodyLimit = 10'485'760;

class ApiApp : public http_server::Handler {
 public:
  // The key, when configured, must not be empty (the server refuses that before it gets here).
  ApiApp(const ApiServerConfig& config, std::shared_ptr<const Router> router);

  // Serves a request that came in on the configured port.
  boost::asio::awaitable<Response> serve(Request request) const override;
  // Serves a request that came in on `own_port` (the bound port, when the configured one is 0).
  boost::asio::awaitable<Response> serve(Request request, std::uint16_t own_port) const;
  void finish_refusal(Response& response) const override;
  // The request guard's 403 and the key check's 401, as serve() would answer them.
  std::optional<Response> refuse_before_body(const Request& head) const override;
  std::optional<Response> refuse_before_body(const Request& head, std::uint16_t own_port) const;

 private:
  boost::asio::awaitable<Response> checked(Request request) const;  // key, time-out, routes
  boost::asio::awaitable<Response> timed(Request request) const;    // time-out, routes

  std::shared_ptr<const Router> router_;
  RequestGuard guard_;
  Cors cors_;
  std::optional<ApiKeyCheck> key_;
  bool tracing_;
  std::chrono::milliseconds timeout_;
  std::uint16_t configured_port_;
};

}  // namespace corvane::api
