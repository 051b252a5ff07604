// ApiServerConfig: the control API server's configuration, and the origin rule it gives.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::platform {
class SocketTable;
}

namespace corvane::api {

// The origin of the desktop application's own web view (the scheme through which the window
// shell serves the embedded front end): the one origin allowed when no list is configured.
inline constexpr const char* kDesktopWebViewOrigin = "corvane://localhost";

struct ApiServerConfig {
  // When present, every request but OPTIONS must carry exactly this value in X-API-Key. An empty
  // key is refused when the server starts.
  std::optional<std::string> api_key;
  // Comma-separated origins that browsers may call from; a piece "*" allows any origin. Absent:
  // only kDesktopWebViewOrigin. A request without an Origin header is always served.
  std::optional<std::string> allowed_origins;
  boost::asio::ip::tcp::endpoint bind_address{boost::asio::ip::address_v4::loopback(), 7333};
  bool enable_tracing = true;

  // Who owns the socket at the other end of a loopback connection; null: the system's table.
  std::shared_ptr<const platform::SocketTable> socket_table;

  // Fixed in production; tests shorten them.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};  // then 408
  // Longest wait for a request head and body (slow clients), idle keep-alive time included.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  // After the shutdown signal, connections still open after this are closed: a request in progress
  // is answered within request_timeout, so only a client that stalls is cut off.
  std::chrono::milliseconds drain_limit{std::chrono::seconds(35)};

  // Bounds of what clients make the server hold. A client may open this many HTTP/2 streams at once.
  std::uint32_t max_concurrent_streams = 16;
  // Request bodies being received and kept, per connection and in all (a body may be 10 MiB).
  // Past either, a request is answered 503 with an ErrorResponse.
  std::uint64_t body_budget_per_connection = std::uint64_t{20} << 20;
  std::uint64_t body_budget_total = std::uint64_t{80} << 20;
  // Most connections open at once; past it the connection idle longest is closed.
  std::size_t connection_limit = 256;
};

// Which origins a browser may call from.
struct OriginRule {
  bool any = false;                  // a piece "*" was configured
  std::vector<std::string> allowed;  // compared byte for byte
  bool allows(const std::string& origin) const;
};

// Splits the list at every ",", trims white space at both ends of each piece and drops a piece that
// still holds a control byte (0-8, 10-31, 127) or is empty; "*" makes the rule allow any origin.
// Absent: the web view's own origin only.
OriginRule parse_allowed_origins(const std::optional<std::string>& list);

// What makes the configuration unfit to serve, found before anything is bound: Config "API key
// must not be empty" for an empty key, and Config "Allowing every origin (\"*\") requires an API
// key" for an allowed origin "*" without a key (any web page in the user's browser could
// otherwise drive a keyless API that runs programs).
Status check_config(const ApiServerConfig& config);

// The endpoint written as address:port, an IPv6 address in square brackets.
std::string format_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace corvane::api
