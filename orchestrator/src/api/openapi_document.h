// ApiDoc: the control API's OpenAPI 3.1.0 document "Corvane API", version "0.1.0". A constant:
// nothing in it depends on the orchestrator, the manifest or the server's configuration (the
// servers name port 8080 whatever the API listens on). Members in the order openapi, info,
// servers, paths (22 paths, 25 operations, each with exactly one of the five tags), components
// (32 schemas, no security scheme), tags. Paths and schemas are written in ascending byte order.
// The routes /api/openapi.json and /api/docs themselves are not in it.
// Built anew on each call; cannot fail; any thread.
#pragma once

#include <string>

#include "util/json_schema.h"

namespace corvane::api {

struct ApiDoc {
  static Json openapi();
};

// ApiDoc::openapi as compact JSON (no indentation).
std::string openapi_json();

}  // namespace corvane::api
