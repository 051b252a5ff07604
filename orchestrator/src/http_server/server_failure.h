// What a server does with an exception that escapes the code it runs for a request (a handler,
// a streamed body's reader on the blocking pool): that request ends, never the process. Each
// gives one ERROR line under the server's log target; a request still unanswered gets a 500.
//
// Thread-safe; next_piece runs where the reader runs (a thread of the blocking pool).
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "http_server/handler.h"
#include "http_server/http_message.h"

namespace corvane::http_server {

// Logs ERROR "Request {method} {path} from {peer} failed: {exception}" (the path without its
// query) and gives the 500, with an empty body, finished by `handler` as its refusals are.
Response failed_request(const Handler& handler, std::string_view log_target, std::string_view method,
                        std::string_view path, std::string_view peer, const std::exception_ptr& error);

// reader.next(); an exception is logged ERROR "Answer to {peer} broke off: {exception}" and read
// as the reader's error (nullopt), which ends the answer.
std::optional<std::string> next_piece(BodyPieces& reader, std::string_view log_target, std::string_view peer) noexcept;

}  // namespace corvane::http_server
