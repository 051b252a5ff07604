// The checks in front of everything else, against other web pages on the user's machine: a request
// whose Host header, or the authority of its absolute-form target ("http://host/path"), does not
// name a loopback address (or the address the server is bound to) is refused, which defeats DNS
// rebinding; so is a request whose Origin header names an origin that the rule does not allow and
// that is not the server's own (a page the server itself served, such as the reference page). Both
// answer 403 with an empty body. A request without an Origin header
// (curl, the desktop shell, probes) passes the origin check.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/api_server_config.h"
#include "api/responses.h"

namespace corvane::api {

// True when `host` (a Host header: name or address, optional ":port") names localhost, an address
// of 127.0.0.0/8, ::1, or `bound` when that is a specific address.
bool is_loopback_host(std::string_view host, const boost::asio::ip::address& bound);

// True when `origin` is the server's own: "http://" and a host that is_loopback_host accepts, with
// the port `own_port` (written, or left out when it is 80).
bool is_own_origin(std::string_view origin, std::uint16_t own_port, const boost::asio::ip::address& bound);

class RequestGuard {
 public:
  RequestGuard(OriginRule origins, boost::asio::ip::address bound)
      : origins_(std::move(origins)), bound_(std::move(bound)) {}

  // The 403 answer, or nullopt when the request may pass; `own_port` is the port the request
  // came in on.
  std::optional<Response> refuse(const Request& request, std::uint16_t own_port) const;

 private:
  OriginRule origins_;
  boost::asio::ip::address bound_;
};

}  // namespace corvane::api
