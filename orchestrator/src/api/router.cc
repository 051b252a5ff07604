/*
 * Picks a handler for a request by path first and method second. dispatch splits the raw path,
 * best_match finds the highest-ranking pattern, and only routes with that same pattern text are
 * then searched for the method. Parameters are decoded last, just before the handler is awaited.
 * The router answers 404, 405 or 400 itself when a step fails.
 */
#include "api/router.h"

#include "util/percent_decode.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::api {

namespace {

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out = split(path, '/');
  // Only the first empty segment goes; one left by a trailing slash stays and makes the path
  // longer than the pattern.
  if (!out.empty() && out.front().empty()) out.erase(out.begin());  // the leading "/"
  return out;
}

bool is_param(std::string_view segment) { return segment.starts_with(':'); }

// True when the pattern matches the path; `literal` then marks its literal segments, which rank
// it: a literal beats a parameter at the first place where two matching patterns differ.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string_view>& path,
             std::vector<bool>& literal) {
  if (pattern.size() != path.size()) return false;
  literal.assign(pattern.size(), false);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (is_param(pattern[i])) {
      if (path[i].empty()) return false;  // a parameter is never empty
      continue;
    }
    if (pattern[i] != path[i]) return false;
    literal[i] = true;
  }
  return true;
}

}  // namespace

void Router::add(std::string method, std::string_view pattern, RouteHandler handler) {
  Route route{std::move(method), {}, std::string(pattern), std::move(handler)};
  for (std::string_view s : path_segments(pattern)) route.segments.emplace_back(s);
  // Growing the vector can move the routes, and dispatch holds pointers into it while a handler
  // runs, so all routes must be added before requests are served.
  routes_.push_back(std::move(route));
}

const Router::Route* Router::best_match(const std::vector<std::string_view>& segments) const {
  const Route* best = nullptr;
  std::vector<bool> best_literal, literal;
  for (const Route& route : routes_) {
    if (!matches(route.segments, segments, literal)) continue;
    // For "/a/b/c", "/a/b/:x" marks 1,1,0 and "/a/:x/c" marks 1,0,1, so the first wins at the
    // second segment. On a tie the route registered earlier stays.
    if (best == nullptr || literal > best_literal) {  // lexicographic: the first literal wins
      best = &route;
      best_literal = literal;
    }
  }
  return best;
}

std::string Router::allow(std::string_view pattern) const {
  std::string out;
  auto append = [&out](std::string_view method) {
    if (!out.empty()) out += ',';
    out += method;
  };
  for (const Route& route : routes_) {
    if (route.pattern != pattern) continue;
    append(route.method);
    if (route.method == "GET") append("HEAD");
  }
  return out;
}

std::vector<Router::Entry> Router::entries() const {
  std::vector<Entry> out;
  for (const Route& route : routes_) out.push_back({route.method, route.pattern});
  return out;
}

boost::asio::awaitable<Response> Router::dispatch(Request request) const {
  const auto segments = path_segments(request.path());
  const Route* shape = best_match(segments);
  if (shape == nullptr) co_return empty_response(404);
  const Route* chosen = nullptr;
  for (const Route& route : routes_) {
    // A less specific pattern that has the method is not tried: the best path match alone decides
    // between a handler and 405. Parameter names count here, so ":id" and ":name" make different
    // patterns.
    if (route.pattern != shape->pattern) continue;
    // The first fitting route is taken, so an explicit HEAD route must be registered before GET to
    // be used.
    if (route.method == request.method || (request.method == "HEAD" && route.method == "GET")) {
      chosen = &route;
      break;
    }
  }
  if (chosen == nullptr) {
    Response refused = empty_response(405);
    refused.headers.set("allow", allow(shape->pattern));
    co_return refused;
  }
  std::vector<std::string> params;  // decoded before the request (which `segments` views) moves
  for (std::size_t i = 0; i < chosen->segments.size(); ++i) {
    if (!is_param(chosen->segments[i])) continue;
    // The chosen pattern has matched this path, so both have the same number of segments and the
    // index fits both.
    std::string value = percent_decode_lenient(segments[i]);
    if (!is_valid_utf8(value)) {
      co_return text_answer(400, "Invalid URL: Cannot parse `" + chosen->segments[i].substr(1) + "` with value `" +
                                     utf8_lossy(value) + "` to a `String`");
    }
    params.push_back(std::move(value));
  }
  // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
  RouteRequest call{std::move(request), std::move(params)};
  co_return co_await chosen->handler(std::move(call));
}

}  // namespace corvane::api
