// The two small bodies of the manifest routes, read by JsonBadRequest (json_body.h).
//
// Each is a JSON object in which the key ("url" or "path") occurs exactly once with a text value
// (other keys are ignored, whatever their values), or an array whose single element is that text.
// An empty array, or any other value, does not fit the type; an array of more elements is read as
// malformed text.
#pragma once

#include <string>

#include "api/json_body.h"

namespace corvane::api {

struct SetManifestFromUrlRequest {
  std::string url;
};

struct SetManifestFromFileRequest {
  std::string path;
};

std::expected<SetManifestFromUrlRequest, BodyFault> decode_url_request(const doc::Node& node);
std::expected<SetManifestFromFileRequest, BodyFault> decode_file_request(const doc::Node& node);

}  // namespace corvane::api
