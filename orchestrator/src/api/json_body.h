// The two JSON request-body readers of the control API.
//
// JsonBadRequest (the manifest-setting routes) answers with an ErrorResponse, tested in this order:
//   415 "Content-Type header is required for JSON requests"  no JSON media type (body not read)
//   400 "Invalid JSON request"                                body over the limit
//   400 "Malformed JSON syntax"                               not well-formed, or incomplete
//   400 "Failed to set manifest: Invalid manifest format"     well-formed, but not of the type
// Text after the first complete JSON value is not read.
//
// The plain reader (the overrides route) answers in plain text:
//   415 "Expected request with `Content-Type: application/json`"
//   413 "Failed to buffer the request body: length limit exceeded"
//   400 "Failed to parse the request body as JSON: {error}"
//   422 "Failed to deserialize the JSON body into the target type: {error}"
// A JSON media type is "application/json" or "application/…+json", parameters allowed.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "api/responses.h"
#include "manifest/document/node.h"

namespace corvane::api {

// Why a document does not give a value of the body's type: `syntax` for a shape that the type
// reads as malformed text (a url or path body of more than one array element).
struct BodyFault {
  std::string message;
  bool syntax = false;
};

template <class T>
using BodyDecoder = std::function<std::expected<T, BodyFault>(const doc::Node&)>;

bool is_json_content_type(const Request& request);

// The document of a JsonBadRequest body, or the answer.
std::expected<doc::Document, Response> json_bad_request_document(const Request& request);
Response json_bad_request_fault(const BodyFault& fault);

// The document of a plain-reader body, or the answer.
std::expected<doc::Document, Response> plain_json_document(const Request& request);
Response plain_json_fault(const BodyFault& fault);

// The body as a T: the document reader and the fault's answer are those of one of the readers.
template <class T>
std::expected<T, Response> read_json_body(const Request& request, const BodyDecoder<T>& decode,
                                          std::expected<doc::Document, Response> (*document_of)(const Request&),
                                          Response (*answer_to)(const BodyFault&)) {
  auto document = document_of(request);
  if (!document) return std::unexpected(std::move(document.error()));
  auto value = decode(*document->root);
  if (!value) return std::unexpected(answer_to(value.error()));
  return std::move(*value);
}

template <class T>
std::expected<T, Response> read_json_bad_request(const Request& request, const BodyDecoder<T>& decode) {
  return read_json_body(request, decode, &json_bad_request_document, &json_bad_request_fault);
}

template <class T>
std::expected<T, Response> read_plain_json(const Request& request, const BodyDecoder<T>& decode) {
  return read_json_body(request, decode, &plain_json_document, &plain_json_fault);
}

}  // namespace corvane::api
