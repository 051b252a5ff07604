// The route table's matching: exact paths, segment by segment, with one-segment parameters
// (":name"), a literal segment taking precedence over a parameter, GET routes that also answer
// HEAD, 404 (empty) for a path outside the table and 405 (empty, with Allow) for a method the path
// does not have. No prefix matching, no trailing-slash tolerance, no redirect.
//
// Parameters are matched on the raw path (so "%2F" never becomes a separator) and handed to the
// handler percent-decoded; a parameter that does not decode to valid UTF-8 is refused with 400,
// plain text "Invalid URL: …", before the handler runs.
//
// Built once, then shared read-only by every connection.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/responses.h"

namespace corvane::api {

struct RouteRequest {
  Request request;
  std::vector<std::string> params;  // the decoded parameters, in the pattern's order
};

using RouteHandler = std::function<boost::asio::awaitable<Response>(RouteRequest)>;

class Router {
 public:
  // Registers `method` on `pattern` ("/api/services/:name/start"). A path may be registered once
  // per method.
  void add(std::string method, std::string_view pattern, RouteHandler handler);

  // The handler's answer, or the router's own 400, 404 or 405.
  boost::asio::awaitable<Response> dispatch(Request request) const;

  // The Allow header of a registered pattern: its methods in registration order, HEAD after GET,
  // joined by ",". For tests and the 405 answer.
  std::string allow(std::string_view pattern) const;

  struct Entry {
    std::string method;
    std::string pattern;
  };
  // Every registered (method, pattern), in registration order; HEAD is not listed.
  std::vector<Entry> entries() const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // ":" leads a parameter
    std::string pattern;
    RouteHandler handler;
  };
  // The pattern that the path's segments match best (literals before parameters), or nullptr.
  const Route* best_match(const std::vector<std::string_view>& segments) const;

  std::vector<Route> routes_;
};

}  // namespace corvane::api
