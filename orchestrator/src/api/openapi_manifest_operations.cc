// The documented operations of the manifest and orchestrator routes (see openapi_operations.h).
#include "api/api_schemas.h"
#include "api/openapi_operation_tables.h"
#include "manifest/manifest_schemas.h"
#include "orchestrator/status_schemas.h"

namespace corvane::api {

namespace {

// One manifest operation: 200 with a body of `ok_component`, and one error answer.
struct ManifestRow {
  const char* path;
  // In lower case, since the document compares it with "get" and "post" to order the methods and
  // writes it as the member name.
  const char* method;
  // Also selects the special cases below by its text, so renaming an id means changing those
  // comparisons too.
  const char* id;
  const char* summary;
  const char* request;  // component of the request body, or nullptr
  // Description of the 200 answer; set_manifest has a separate one for 201.
  const char* ok;
  // Must name a schema that ends up in the document's components, otherwise the reference made
  // from it leads nowhere.
  const char* ok_component;
  const char* error_status;
  const char* error;
};

// Builds the operation object from its row. Answers are added in ascending status order because
// Json keeps insertion order: get_manifest gives 200, 404, 500 and set_manifest gives 200, 201,
// 400, 415. The two extra arguments go together; a null status means there is no extra answer and
// leaves the text unread.
Json manifest_operation(const ManifestRow& row, const char* extra_error_status, const char* extra_error) {
  Json replies = {{"200", json_reply(row.ok, row.ok_component)}};
  // The body road tells a new version from one the history holds.
  if (std::string_view(row.id) == "set_manifest") {
    replies["201"] = json_reply("New manifest version set", row.ok_component);
  }
  // Comes before the row's own error so that 404 stands ahead of 500.
  if (extra_error_status != nullptr) replies[extra_error_status] = json_reply(extra_error, kErrorName);
  replies[row.error_status] = json_reply(row.error, kErrorName);
  // An operation that takes a body can be sent the wrong content type, so 415 follows from the
  // request component and needs no column in the table.
  if (row.request != nullptr) {
    replies["415"] = json_reply("The body is not declared as JSON (Content-Type)", kErrorName);
  }
  Json op = {{"summary", row.summary}, {"operationId", row.id}};
  if (row.request != nullptr) {
    // Added between operationId and responses to keep the members in their written order.
    op["requestBody"] = json_request_body(row.request);
  }
  op["responses"] = std::move(replies);
  return op;
}

}  // namespace

void add_manifest_operations(std::vector<DocumentedOperation>& out) {
  // Row order has no effect on the order of paths in the document, which sorts them.
  static constexpr ManifestRow kRows[] = {
      {"/api/manifest", "get", "get_manifest", "Get the resolved manifest for current platform", nullptr,
       "Current resolved manifest", "Manifest", "500", "Internal server error"},
      {"/api/manifest/history", "get", "list_manifests", "List all manifests in history", nullptr, "List of manifests",
       "PaginatedResponse_Manifest", "500", "Internal server error"},
      {"/api/manifest", "post", "set_manifest", "Set manifest from JSON payload", "Manifest",
       "Manifest set: a version the history already holds", "Manifest", "400",
       "Invalid manifest format or validation failed"},
      {"/api/manifest/file", "post", "set_manifest_from_file", "Load manifest from a file path",
       "SetManifestFromFileRequest", "Manifest loaded successfully from file", "Manifest", "400",
       "File not found or invalid manifest"},
      {"/api/manifest/url", "post", "set_manifest_from_url", "Load manifest from a URL", "SetManifestFromUrlRequest",
       "Manifest loaded successfully from URL", "Manifest", "400", "Failed to fetch URL or invalid manifest"},
      {"/api/manifest/refresh", "post", "refresh_manifest", "Refresh manifest from its original source (file or URL)",
       nullptr, "Manifest refreshed successfully", "Manifest", "500",
       "Failed to refresh manifest or no source configured"},
  };
  for (const ManifestRow& row : kRows) {
    // Comparing through string_view compares the characters; two const char pointers would be
    // compared by address. Here it picks the one row with a 404, the answer when there is no
    // manifest.
    const bool read = std::string_view(row.id) == "get_manifest";
    // Every row refers to ErrorResponse and either returns Manifest or lists it, so both are
    // supplied each time. Repeats between rows are harmless, as the document files schemas by
    // name.
    SchemaList schemas = with_reports({&kManifestSchema, &kErrorResponseSchema});
    // Supplies PaginatedResponse_Manifest, the component this row's 200 answer refers to.
    if (std::string_view(row.id) == "list_manifests") schemas.push_back(paginated_schema(kManifestSchema));
    // The file and URL requests have schemas of their own; set_manifest takes a Manifest as its
    // body, which is already in the list.
    if (std::string_view(row.id) == "set_manifest_from_file") add_schema(schemas, kSetManifestFromFileRequestSchema);
    if (std::string_view(row.id) == "set_manifest_from_url") add_schema(schemas, kSetManifestFromUrlRequestSchema);
    out.push_back({row.path, row.method, "Manifest",
                   manifest_operation(row, read ? "404" : nullptr, read ? "No manifest available" : nullptr),
                   std::move(schemas)});
  }
}

void add_orchestrator_operations(std::vector<DocumentedOperation>& out) {
  // Written out apart from the table below because it is a get that answers 200 with a body,
  // whereas the actions are posts that answer 204 without one.
  Json status = {{"summary", "Get orchestrator status"},
                 {"operationId", "get_orchestrator_status"},
                 {"responses",
                  {{"200", json_reply("Orchestrator status retrieved successfully", "OrchestratorStatus")},
                   {"500", json_reply("Internal server error", kErrorName)}}}};
  out.push_back({"/api/orchestrator/status", "get", "Orchestrator", std::move(status),
                 with_reports({&kOrchestratorStatusSchema, &kErrorResponseSchema})});
  struct Row {
    // Serves both as the last segment of the path and as the base of the operation id.
    const char* action;
    const char* summary;
    const char* done;
    const char* failed;
    // Decides two things: whether a 409 answer is documented and whether the id goes without its
    // suffix.
    bool refused_while_running;
  };
  static constexpr Row kRows[] = {
      {"start", "Start the orchestrator reconciliation loop", "Orchestrator started successfully",
       "Failed to start orchestrator", false},
      {"stop", "Stop the orchestrator reconciliation loop", "Orchestrator stopped successfully",
       "Failed to stop orchestrator", false},
      {"restart", "Restart the orchestrator (stop then start)", "Orchestrator restarted successfully",
       "Failed to restart orchestrator", false},
      {"reset_database", "Reset database state (requires orchestrator to be stopped)", "Database reset successfully",
       "Failed to reset database", true},
      {"reset_cache", "Reset cache directory (requires orchestrator to be stopped)", "Cache reset successfully",
       "Failed to reset cache", true},
      {"reset_data", "Reset entire data directory (requires orchestrator to be stopped)", "Data reset successfully",
       "Failed to reset data", true},
  };
  for (const Row& row : kRows) {
    // A std::string so that it can be joined with the literals below; two const char pointers
    // cannot be added.
    const std::string action = row.action;
    // "restart" becomes "restart_orchestrator", while "reset_data" stays as it is. An action that
    // is not refused while running always gets the suffix.
    const std::string id = row.refused_while_running ? action : action + "_orchestrator";
    // A 204 answer has no body, so it has a description and no content.
    Json replies = {{"204", {{"description", row.done}}}};
    if (row.refused_while_running)
      replies["409"] = json_reply("Cannot reset while orchestrator is running", kErrorName);
    // Set after the optional 409 to keep the status codes ascending: 204, 409, 500.
    replies["500"] = json_reply(row.failed, kErrorName);
    Json op = {{"summary", row.summary}, {"operationId", id}, {"responses", std::move(replies)}};
    // The error schema is enough here, since the success answer refers to no component.
    out.push_back(
        {"/api/orchestrator/" + action, "post", "Orchestrator", std::move(op), with_reports({&kErrorResponseSchema})});
  }
}

}  // namespace corvane::api
