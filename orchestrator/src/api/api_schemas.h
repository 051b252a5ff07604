// The OpenAPI component schemas of the control API's own bodies: ErrorResponse, the three
// manifest request bodies (SetManifestRequest, which reports Manifest and what Manifest reports;
// SetManifestFromFileRequest; SetManifestFromUrlRequest), and the list body PaginatedResponse of
// one element type. Stateless; any thread.
#pragma once

#include <utility>

#include "util/json_schema.h"

namespace corvane::api {

extern const SchemaSource kErrorResponseSchema;
extern const SchemaSource kSetManifestRequestSchema;
extern const SchemaSource kSetManifestFromFileRequestSchema;
extern const SchemaSource kSetManifestFromUrlRequestSchema;

// ("PaginatedResponse_" + element.name, the list body whose "data" items are a copy of the
// element's schema, written in place rather than referred to).
std::pair<std::string, Json> paginated_schema(const SchemaSource& element);

}  // namespace corvane::api
