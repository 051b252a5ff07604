/*
 * Sends a request inwards through a chain of coroutines: serve() asks the guard, answers OPTIONS
 * and traces, checked() tests the key, and timed() runs the route against the limit. The answer
 * comes back the same way, so serve() adds the cross-origin headers in one place.
 * refuse_before_body() takes the guard and key decisions on the head alone and has to stay in step
 * with serve(). The serving methods are const and change no member.
 */
#include "api/api_app.h"

#include <boost/asio/this_coro.hpp>

#include <exception>

#include "util/async/task.h"
#include "util/log.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTraceTarget = "corvane::api::trace";

// Holds the router for as long as the route's task runs, which may outlast the server.
asio::awaitable<Response> run_route(std::shared_ptr<const Router> router, Request request) {
  co_return co_await router->dispatch(std::move(request));
}

long long milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

ApiApp::ApiApp(const ApiServerConfig& config, std::shared_ptr<const Router> router)
    : router_(std::move(router)),
      guard_(parse_allowed_origins(config.allowed_origins), config.bind_address.address()),
      cors_(parse_allowed_origins(config.allowed_origins)),
      tracing_(config.enable_tracing),
      timeout_(config.request_timeout),
      configured_port_(config.bind_address.port()) {
  // Without a configured key `key_` stays empty, and both key tests let the request pass.
  if (config.api_key) key_.emplace(*config.api_key);
}

asio::awaitable<Response> ApiApp::serve(Request request) const {
  co_return co_await serve(std::move(request), configured_port_);
}

asio::awaitable<Response> ApiApp::serve(Request request, std::uint16_t own_port) const {
  if (auto refused = guard_.refuse(request, own_port)) {
    // This return skips the decorate() at the end of serve(), so the refusal gets its headers
    // here; it also leaves no trace event.
    cors_.decorate(request, *refused);
    co_return std::move(*refused);
  }
  // Answered ahead of the key check because a browser's preflight does not carry the X-API-Key
  // value.
  if (request.method == "OPTIONS") co_return cors_.preflight(request);

  const auto start = std::chrono::steady_clock::now();
  if (tracing_) log::debug(kTraceTarget, "started processing request: {} {}", request.method, request.path());
  Request seen;  // what the outer layers still need of the request
  seen.method = request.method;
  seen.target = request.target;
  if (const std::string* origin = request.headers.find("origin")) seen.headers.set("origin", *origin);

  // `request` is moved from here on; the code below may read only `seen`.
  Response response = co_await checked(std::move(request));
  if (tracing_) {
    const long long latency = milliseconds_since(start);
    log::debug(kTraceTarget, "finished processing request: {} {} status={} latency={} ms", seen.method, seen.path(),
               response.status, latency);
    if (response.status >= 500) {
      log::error(kTraceTarget, "response failed: {} {} status={} latency={} ms", seen.method, seen.path(),
                 response.status, latency);
    }
  }
  cors_.decorate(seen, response);
  co_return response;
}

asio::awaitable<Response> ApiApp::checked(Request request) const {
  if (key_ && !key_->accepts(request)) co_return empty_response(401);
  co_return co_await timed(std::move(request));
}

asio::awaitable<Response> ApiApp::timed(Request request) const {
  // The route gets a task of its own, with its own share of the router, so giving up the wait does
  // not end it.
  auto task = async::spawn(co_await asio::this_coro::executor, run_route(router_, std::move(request)));
  std::optional<Response> answered;
  bool failed = false;
  try {
    // An empty result means the limit passed first and becomes the 408 below; an exception from
    // the route arrives here and becomes a 500 whose text stays in the log.
    answered = co_await task.wait_for(timeout_);
  } catch (const std::exception& e) {
    log::error("corvane::api::server", "Request handler failed: {}", e.what());
    failed = true;
  }
  if (failed) co_return error_response(500, "Internal server error");
  if (!answered) co_return empty_response(408);
  co_return std::move(*answered);
}

std::optional<Response> ApiApp::refuse_before_body(const Request& head) const {
  return refuse_before_body(head, configured_port_);
}

std::optional<Response> ApiApp::refuse_before_body(const Request& head, std::uint16_t own_port) const {
  std::optional<Response> refused = guard_.refuse(head, own_port);
  // OPTIONS is exempt because serve() answers it before it looks at the key.
  if (!refused && head.method != "OPTIONS" && key_ && !key_->accepts(head)) refused = empty_response(401);
  if (refused) cors_.decorate(head, *refused);
  return refused;
}

void ApiApp::finish_refusal(Response& response) const {
  if (response.status == 503) {
    // The core's refusals come with an empty body, or with their text (past the connection cap).
    const std::string* text = response.bytes();
    response = error_response(503, text != nullptr && !text->empty()
                                       ? *text
                                       : "Server busy: too many request bodies are being received, try again later");
  }
  // Set last, since the assignment above replaces the whole response, headers included.
  response.headers.set("vary", "origin, access-control-request-method, access-control-request-headers");
}

}  // namespace corvane::api
