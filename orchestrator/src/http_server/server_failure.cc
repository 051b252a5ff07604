/*
 * Turns an exception that escaped a request's code into a log line and a normal return value, so
 * that the caller can end that one request.
 */
#include "http_server/server_failure.h"

#include "util/async/spawn_detached.h"
#include "util/log.h"

namespace corvane::http_server {

using async::exception_text;

Response failed_request(const Handler& handler, std::string_view log_target, std::string_view method,
                        std::string_view path, std::string_view peer, const std::exception_ptr& error) {
  log::error(log_target, "Request {} {} from {} failed: {}", method, path, peer, exception_text(error));
  Response response;
  response.status = 500;
  handler.finish_refusal(response);
  return response;
}

std::optional<std::string> next_piece(BodyPieces& reader, std::string_view log_target, std::string_view peer) noexcept {
  try {
    return reader.next();
  } catch (...) {
    // Writing the log line may throw as well, and an exception leaving a noexcept function ends
    // the process; the line is then given up and nullopt still returned.
    try {
      log::error(log_target, "Answer to {} broke off: {}", peer, exception_text(std::current_exception()));
    } catch (...) {
    }
  }
  return std::nullopt;
}

}  // namespace corvane::http_server
