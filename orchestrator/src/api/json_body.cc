/*
 * Turns a request into a parsed document or a ready error response. The two *_document functions
 * test media type, size and syntax in that order, and the matching *_fault function answers for a
 * document that parsed but was refused by the decoder. The read_json_body template joins one such
 * pair with a decoder.
 */
#include "api/json_body.h"

#include "manifest/document/reader.h"
#include "util/text.h"

namespace corvane::api {

bool is_json_content_type(const Request& request) {
  const std::string* value = request.headers.find("content-type");
  if (value == nullptr) return false;
  // Without a ';' find gives npos and substr keeps the whole value. Trimming after the cut also
  // removes a space before the ';', as in "Application/JSON ; charset=utf-8".
  const std::string type = ascii_lower(trim(std::string_view(*value).substr(0, value->find(';'))));
  constexpr std::string_view kApplication = "application/";
  if (type == "application/json") return true;
  // The size test asks for at least one character between the two ends: "application/+json" has 12
  // + 5 = 17 and is refused, "application/a+json" has 18 and passes.
  return type.starts_with(kApplication) && type.size() > kApplication.size() + 5 && type.ends_with("+json");
}

std::expected<doc::Document, Response> json_bad_request_document(const Request& request) {
  if (!is_json_content_type(request)) {
    return std::unexpected(error_response(415, "Content-Type header is required for JSON requests"));
  }
  if (request.body_too_large) return std::unexpected(error_response(400, "Invalid JSON request"));
  auto document = doc::read_json_value(request.body);
  if (!document) return std::unexpected(error_response(400, "Malformed JSON syntax"));
  return std::move(*document);
}

Response json_bad_request_fault(const BodyFault& fault) {
  // fault.message is dropped here, so the client is not told which field failed; plain_json_fault
  // passes it on.
  return fault.syntax ? error_response(400, "Malformed JSON syntax")
                      : error_response(400, "Failed to set manifest: Invalid manifest format");
}

std::expected<doc::Document, Response> plain_json_document(const Request& request) {
  if (!is_json_content_type(request)) {
    return std::unexpected(text_answer(415, "Expected request with `Content-Type: application/json`"));
  }
  if (request.body_too_large) {
    return std::unexpected(text_answer(413, "Failed to buffer the request body: length limit exceeded"));
  }
  auto document = doc::read_json(request.body);
  if (!document) {
    return std::unexpected(
        text_answer(400, "Failed to parse the request body as JSON: " + document.error().to_string()));
  }
  return std::move(*document);
}

Response plain_json_fault(const BodyFault& fault) {
  if (fault.syntax) return text_answer(400, "Failed to parse the request body as JSON: " + fault.message);
  return text_answer(422, "Failed to deserialize the JSON body into the target type: " + fault.message);
}

}  // namespace corvane::api
