// The control API's documented operations: for each of the 25 operations of the OpenAPI
// document, its path in OpenAPI form ("/api/services/{name}"), its method (lower case), its one
// tag, its operation object without tags, and the (component name, schema) pairs that its bodies
// refer to. The probes refer to none. Built anew on each call from constants; any thread.
#pragma once

#include <string>
#include <vector>

#include "util/json_schema.h"

namespace corvane::api {

struct DocumentedOperation {
  std::string path;
  std::string method;  // "get", "post" or "delete"
  std::string tag;
  Json operation;
  SchemaList schemas;
};

std::vector<DocumentedOperation> documented_operations();

}  // namespace corvane::api
