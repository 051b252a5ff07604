/*
 * Builds the answers that handlers return, as owned text, shared bytes or no body. The JSON
 * helpers end in json_text_response, except that redacted_json_answer shares its buffer when there
 * is nothing to hide. Secrets are masked only in error_response and redacted_json_answer; the
 * other builders send what they are given.
 */
#include "api/responses.h"

#include "util/log.h"

namespace corvane::api {

nlohmann::ordered_json ErrorResponse::to_json() const {
  nlohmann::ordered_json j;
  j["error"] = error;
  if (details) j["details"] = *details;
  return j;
}

nlohmann::ordered_json PaginatedResponse::to_json() const {
  nlohmann::ordered_json j;
  j["data"] = data;
  j["total"] = total;
  return j;
}

namespace {

// An answer whose content type is set even when the body is empty.
Response typed_response(int status, std::string body, const char* content_type) {
  Response r;
  r.status = status;
  r.headers.set("content-type", content_type);
  r.body = std::move(body);
  return r;
}

}  // namespace

Response json_text_response(int status, std::string body) { return typed_response(status, std::move(body), kJsonType); }

Response shared_answer(int status, std::shared_ptr<const std::string> body, const char* content_type) {
  Response r;
  r.status = status;
  r.headers.set("content-type", content_type);
  r.body = http_server::SharedBody{std::move(body)};
  return r;
}

Response redacted_json_answer(int status, const std::shared_ptr<const std::string>& body) {
  // Other answers may hold the same text, so masking works on a copy and leaves the shared one
  // unchanged.
  if (log::shows_secret(*body)) return json_text_response(status, log::redact_secrets(*body));
  return shared_answer(status, body, kJsonType);
}

Response json_response(int status, const nlohmann::ordered_json& body) {
  // The replace handler matters because dump throws on invalid UTF-8 by default; -1 selects
  // compact output.
  return json_text_response(status, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Response error_response(int status, std::string error) {
  // Masking comes before serialising, while the text is still free of JSON escapes that could
  // change how a secret looks.
  return json_response(status, ErrorResponse{log::redact_secrets(std::move(error)), std::nullopt}.to_json());
}

Response text_answer(int status, std::string body) { return typed_response(status, std::move(body), kPlainTextType); }

Response html_answer(int status, std::string body) { return typed_response(status, std::move(body), kHtmlType); }

Response empty_response(int status) {
  Response r;
  r.status = status;
  return r;
}

}  // namespace corvane::api
