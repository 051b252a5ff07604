/*
 * Builds the API's OpenAPI document from the documented operations and a table of schema sources.
 * Operations are grouped by path and ranked by method, while schemas from both the table and the
 * operations go into one map by name. Json keeps members in the order they are added, so the
 * std::map containers supply the sorted order before anything is written to it. Operations must be
 * read for their paths before their schemas are moved out.
 */
#include "api/openapi_document.h"

#include <map>

#include "api/api_schemas.h"
#include "api/openapi_operations.h"
#include "manifest/config_schemas.h"
#include "manifest/manifest_schemas.h"
#include "orchestrator/status_schemas.h"
#include "reconciler/records/record_schemas.h"

namespace corvane::api {

namespace {

Json info() {
  return {{"title", "Corvane API"},
          {"description", "Prevention-first service orchestrator API"},
          {"license", {{"name", "MIT"}, {"identifier", "MIT"}}},
          {"version", "0.1.0"}};
}

// The addresses the API is served on: the daemon's default port and the desktop application's.
Json servers() {
  return Json::array(
      {{{"url", "http://127.0.0.1:7333"}, {"description", "The daemon (corvane-daemon run --api-enabled)"}},
       {{"url", "http://127.0.0.1:7340"}, {"description", "The desktop application's own orchestrator"}}});
}

Json tags() {
  static constexpr std::pair<const char*, const char*> kTags[] = {
      {"health", "Health check endpoints - liveness and readiness probes"},
      {"Manifest", "Manifest management operations - configure service definitions"},
      {"Service Overrides", "Service overrides management - device-specific overrides"},
      {"Service Control", "Service control operations - start, stop, restart, and monitor services"},
      {"Orchestrator", "Orchestrator control - manage the orchestrator process and data"},
  };
  Json out = Json::array();
  for (const auto& [name, description] : kTags) out.push_back({{"name", name}, {"description", description}});
  return out;
}

// The types whose schemas the document lists itself, each with what it reports.
constexpr const SchemaSource* kDocumentTypes[] = {
    &kErrorResponseSchema,
    &kLogEntrySchema,
    &kLogSourceSchema,
    &kSetManifestRequestSchema,
    &kSetManifestFromFileRequestSchema,
    &kSetManifestFromUrlRequestSchema,
    &kOrchestratorStatusSchema,
    &kOrchestratorStatusEnumSchema,
    &kReconcilerStatusSchema,
    &kReconcilerStatusEnumSchema,
    &kManifestSchema,
    &kServiceSchema,
    &kServiceVariantSchema,
    &kHealthCheckConfigSchema,
    &kResourceConfigSchema,
    &kRestartConfigSchema,
    &kServiceInstanceSchema,
    &kServiceStatusSchema,
    &kServiceStateSchema,
    &kHealthInfoSchema,
    &kHealthStatusSchema,
    &kRestartInfoSchema,
    &kServiceOverridesSchema,
    &kServiceOverrideSchema,
    &kMergeStrategySchema,
};

using Components = std::map<std::string, Json>;

// Files each pair under its name; a repeated name replaces an equal schema.
void file(Components& components, SchemaList list) {
  // The list is this function's own, so its schemas can be moved into the map; a caller that
  // passes its list with std::move gives it up.
  for (auto& [name, schema] : list) components[name] = std::move(schema);
}

// Orders the methods within a path as get, post, then the rest, where sorting by name would put
// delete first. Methods other than get and post share rank 2, so a path can hold at most one of
// them.
int method_rank(const std::string& method) { return method == "get" ? 0 : method == "post" ? 1 : 2; }

Json operation_with_tag(const DocumentedOperation& op) {
  // Tags are set before the other members are copied, which puts them first in the written
  // operation. Json::array keeps them a list although there is one element.
  Json out = {{"tags", Json::array({op.tag})}};
  for (const auto& [key, value] : op.operation.items()) out[key] = value;
  return out;
}

}  // namespace

Json ApiDoc::openapi() {
  std::vector<DocumentedOperation> operations = documented_operations();
  std::map<std::string, std::map<int, std::pair<std::string, Json>>> items;  // path -> rank -> (method, op)
  for (const DocumentedOperation& op : operations) {
    // The rank is the inner key, so /api/services/overrides comes out as get, post, delete
    // whatever order its operations arrive in.
    items[op.path][method_rank(op.method)] = {op.method, operation_with_tag(op)};
  }
  Json paths = Json::object();
  for (auto& [path, methods] : items) {
    Json item = Json::object();
    for (auto& [rank, entry] : methods) item[entry.first] = std::move(entry.second);
    paths[path] = std::move(item);
  }

  Components components;
  for (const SchemaSource* type : kDocumentTypes) {
    SchemaList list;
    type->report(list);
    add_schema(list, *type);
    file(components, std::move(list));
  }
  // Brings in schemas that the table does not list, such as PaginatedResponse_Manifest. The paths
  // are finished by now, so the operations can give up their schemas.
  for (DocumentedOperation& op : operations) file(components, std::move(op.schemas));
  Json schemas = Json::object();
  for (auto& [name, schema] : components) schemas[name] = std::move(schema);

  return {{"openapi", "3.1.0"},
          {"info", info()},
          {"servers", servers()},
          {"paths", std::move(paths)},
          {"components", {{"schemas", std::move(schemas)}}},
          {"tags", tags()}};
}

std::string openapi_json() { return ApiDoc::openapi().dump(); }

}  // namespace corvane::api
