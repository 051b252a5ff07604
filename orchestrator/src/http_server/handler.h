// What the HTTP server core asks of the application it serves (the static file router, the
// control API): the answer to a request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "http_server/http_message.h"

namespace corvane::http_server {

class Handler {
 public:
  virtual ~Handler() = default;

  // The answer to one request. Runs on the connection's executor (a strand) and may suspend;
  // requests of one HTTP/2 connection are served concurrently. Must not throw: an exception is
  // logged (ERROR) and answered 500 (finished by finish_refusal); an HTTP/1.1 connection then ends.
  virtual boost::asio::awaitable<Response> serve(Request request) const = 0;

  // Finishes an answer that the server makes itself (431 for a head over the limit, 413 for a body
  // over the limit, 503 for a body that found the server's body budget spent, 400 for a malformed
  // request, 500 for a request whose serve() threw; each with an empty body, but for the 503 with
  // the text kPastCapRefusal for a request other than a probe past the connection cap) before it
  // is sent.
  virtual void finish_refusal(Response& response) const { (void)response; }

  // The answer to a request that is refused on its head alone (its body not read: the body field
  // is empty), or nullopt to read the body and serve it. Asked only of an HTTP/1.1 request that
  // waits for 100 (Continue); a refused one is answered without it and its connection closes.
  // Runs on the connection's executor; must not block or throw.
  virtual std::optional<Response> refuse_before_body(const Request& head) const {
    (void)head;
    return std::nullopt;
  }
};

}  // namespace corvane::http_server
