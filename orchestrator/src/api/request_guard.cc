/*
 * Refuses requests whose Host, absolute-form target or Origin does not fit a server meant for
 * local use. RequestGuard::refuse runs these checks in that order and stops at the first failure.
 * All three lean on is_loopback_host, which takes the host from host_part and compares it as a
 * name or a parsed address; is_own_origin adds the scheme and port.
 */
#include "api/request_guard.h"

#include "util/text.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

// The host part of a Host header, or nullopt when its port part is malformed.
std::optional<std::string_view> host_part(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:7333" gives "::1" and
  // "7333". An unbracketed "::1" is split at its first colon and fails the digit check below.
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = value.substr(1, close - 1);
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  // Checks form only: an empty port passes, and so does 99999.
  if (port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5) return std::nullopt;
  return host;
}

// The authority of an absolute-form target ("http://host:port/p" gives "host:port"), or nullopt
// for a target in another form.
std::optional<std::string_view> target_authority(std::string_view target) {
  if (target.empty() || target.front() == '/') return std::nullopt;
  const std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::string_view rest = target.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

bool is_loopback_host(std::string_view value, const asio::ip::address& bound) {
  auto host = host_part(trim(value));
  if (!host || host->empty()) return false;
  const std::string name = ascii_lower(*host);
  if (name == "localhost" || name == "localhost.") return true;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(name, ec);
  if (ec) return false;
  if (address.is_loopback()) return true;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    if (address.to_v6().to_v4().is_loopback()) return true;
  }
  // A wildcard bind names no particular host, so it adds nothing to the accepted ones.
  return !bound.is_unspecified() && address == bound;
}

bool is_own_origin(std::string_view origin, std::uint16_t own_port, const asio::ip::address& bound) {
  constexpr std::string_view kScheme = "http://";
  if (own_port == 0 || !origin.starts_with(kScheme)) return false;
  const std::string_view authority = origin.substr(kScheme.size());
  // is_loopback_host trims its input, so blanks must be refused here to keep the origin match
  // strict.
  if (authority.find_first_of("/?#@ \t") != std::string_view::npos || !is_loopback_host(authority, bound)) {
    return false;
  }
  // is_loopback_host has checked the port's form: digits after the last ":" outside brackets.
  const std::size_t close = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  // In "[::1]" the last colon lies inside the brackets and starts no port.
  const bool has_port = colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
  if (!has_port) return own_port == 80;
  const std::string_view digits = authority.substr(colon + 1);
  // The port must be spelled as to_string spells it: for 7333, "07333" and an empty port both
  // fail.
  return !digits.empty() && digits.front() != '0' && digits == std::to_string(own_port);
}

std::optional<Response> RequestGuard::refuse(const Request& request, std::uint16_t own_port) const {
  const std::string* host = request.headers.find("host");
  // A request without a Host header is refused too.
  if (host == nullptr || !is_loopback_host(*host, bound_)) return empty_response(403);
  // An absolute-form target names the host the request is for, whatever the Host header says.
  const auto authority = target_authority(request.target);
  if (authority && !is_loopback_host(*authority, bound_)) return empty_response(403);
  const std::string* origin = request.headers.find("origin");
  if (origin != nullptr && !origins_.allows(*origin) && !is_own_origin(*origin, own_port, bound_)) {
    return empty_response(403);
  }
  return std::nullopt;
}

}  // namespace corvane::api
