#include "api/api_schemas.h"

#include "manifest/manifest_schemas.h"

namespace corvane::api {

namespace {

namespace js = json_schema;

Json error_response() {
  return js::object(
      "Standard error response",
      {{"error", js::string("Error message")}, {"details", js::nullable(js::string("Optional error details"))}},
      {"error"});
}

Json set_manifest_request() {
  return js::object("Request body for setting manifest from JSON",
                    {{"manifest", js::ref("Manifest", "Manifest in JSON format")}}, {"manifest"});
}

Json set_manifest_from_file_request() {
  return js::object("Request body for setting manifest from file",
                    {{"path", js::string("File path to load manifest from")}}, {"path"});
}

Json set_manifest_from_url_request() {
  return js::object("Request body for setting manifest from URL", {{"url", js::string("URL to fetch manifest from")}},
                    {"url"});
}

void report_set_manifest_request(SchemaList& list) {
  add_schema(list, kManifestSchema);
  kManifestSchema.report(list);
}

}  // namespace

const SchemaSource kErrorResponseSchema{"ErrorResponse", error_response, reports_nothing};
const SchemaSource kSetManifestRequestSchema{"SetManifestRequest", set_manifest_request, report_set_manifest_request};
const SchemaSource kSetManifestFromFileRequestSchema{"SetManifestFromFileRequest", set_manifest_from_file_request,
                                                     reports_nothing};
const SchemaSource kSetManifestFromUrlRequestSchema{"SetManifestFromUrlRequest", set_manifest_from_url_request,
                                                    reports_nothing};

std::pair<std::string, Json> paginated_schema(const SchemaSource& element) {
  Json schema = js::object("Paginated response wrapper",
                           {{"data", js::array(element.schema(), "The actual data")},
                            {"total", js::integer("", "Total number of items available", js::Minimum::Zero)}},
                           {"data", "total"});
  return {"PaginatedResponse_" + std::string(element.name), std::move(schema)};
}

}  // namespace corvane::api
