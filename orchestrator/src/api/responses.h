// The answers the control API's handlers share: ErrorResponse and PaginatedResponse bodies (compact
// JSON, content type "application/json"), plain-text answers, and empty ones.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http_server/http_message.h"

namespace corvane::api {

using http_server::Request;
using http_server::Response;

inline constexpr const char* kJsonType = "application/json";
inline constexpr const char* kPlainTextType = "text/plain; charset=utf-8";
inline constexpr const char* kHtmlType = "text/html; charset=utf-8";

// {"error": ...}, with "details" only when present (no answer of this API fills it).
struct ErrorResponse {
  std::string error;
  std::optional<std::string> details;
  nlohmann::ordered_json to_json() const;
};

// {"data": [...], "total": n}: the elements of one answer and a count the handler gives.
struct PaginatedResponse {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  std::uint64_t total = 0;
  nlohmann::ordered_json to_json() const;
};

// A JSON answer; text that is not valid UTF-8 is written with U+FFFD.
Response json_response(int status, const nlohmann::ordered_json& body);
// An answer whose body is JSON text written already.
Response json_text_response(int status, std::string body);
// An answer whose body is bytes that many answers share as they are, never copied.
Response shared_answer(int status, std::shared_ptr<const std::string> body, const char* content_type);
// A JSON text shared with other answers, sent as it is unless it shows a registered secret: then
// a copy with each one written as "***".
Response redacted_json_answer(int status, const std::shared_ptr<const std::string>& body);
// json_response(status, ErrorResponse{error}), with every registered secret written as "***".
Response error_response(int status, std::string error);
// A plain-text answer ("text/plain; charset=utf-8").
Response text_answer(int status, std::string body);
// An HTML page ("text/html; charset=utf-8").
Response html_answer(int status, std::string body);
// An answer with an empty body and no content type.
Response empty_response(int status);

}  // namespace corvane::api
