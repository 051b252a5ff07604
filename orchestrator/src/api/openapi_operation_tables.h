// Internal to the documented operations (openapi_operations.h): the pieces that their tables
// share, and the tables of the manifest and orchestrator routes.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "api/openapi_operations.h"

namespace corvane::api {

// The component of every documented error answer.
inline constexpr const char* kErrorName = "ErrorResponse";

// {"description": ..., "content": {"application/json": {"schema": {"$ref": component}}}}.
Json json_reply(std::string_view description, std::string_view component);
// {"content": {"application/json": {"schema": {"$ref": component}}}, "required": true}.
Json json_request_body(std::string_view component);
// Each source's pair, followed by the pairs it reports.
SchemaList with_reports(std::initializer_list<const SchemaSource*> sources);

void add_manifest_operations(std::vector<DocumentedOperation>& out);
void add_orchestrator_operations(std::vector<DocumentedOperation>& out);

}  // namespace corvane::api
