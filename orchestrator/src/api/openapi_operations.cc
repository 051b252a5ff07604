/*
 * Builds the JSON description of the control API's operations for an OpenAPI document. Each add_
 * function appends entries to one shared vector: operation() lays out the operation object,
 * responses() fills in its replies, and with_member() slips in parameters or a request body.
 * Replies name their component by a plain string, so an entry must also carry the schemas behind
 * those names, which with_reports() and paginated() collect. documented_operations() runs the add_
 * functions in a fixed order, then makes one pass over the finished list to add the 403 reply and
 * sort the statuses.
 */
#include "api/openapi_operations.h"

#include <map>

#include "api/api_schemas.h"
#include "api/openapi_operation_tables.h"
#include "manifest/config_schemas.h"
#include "manifest/manifest_schemas.h"
#include "orchestrator/status_schemas.h"
#include "reconciler/records/record_schemas.h"

namespace corvane::api {

namespace {

namespace js = json_schema;

// The reads and the start, stop and restart operations share this tag; tags group by exact text,
// so both take it from here.
constexpr const char* kServiceControl = "Service Control";

// One response: a description, and a JSON body of the component when `component` is not empty,
// or a plain-text body of the schema `text` when that is not null.
struct Reply {
  // The status is text, not a number, because it becomes the key of the reply in the OpenAPI
  // "responses" object.
  const char* status;
  const char* description;
  std::string component;
  // The null default lets a row with a JSON body, or with no body at all, leave this out.
  Json text = nullptr;
};

// Returns an object keyed by status. `text` is tested first, so it wins if a component is given
// too; with neither, the reply has a description alone, as the 204 replies do. A status listed
// twice keeps only its later reply, so two causes of one status must share a row.
Json responses(std::initializer_list<Reply> replies) {
  Json out = Json::object();
  for (const Reply& r : replies) {
    if (!r.text.is_null()) {
      out[r.status] = {{"description", r.description}, {"content", {{"text/plain", {{"schema", r.text}}}}}};
    } else {
      // A braced list cannot stand as an operand of ?:, hence the explicit Json, which also gives
      // both arms one type.
      out[r.status] =
          r.component.empty() ? Json{{"description", r.description}} : json_reply(r.description, r.component);
    }
  }
  return out;
}

// A plain-text body that is one of `texts`.
Json one_of_texts(std::initializer_list<const char*> texts) {
  // one_of_texts({"ok\n"}) gives a string schema whose enum is ["ok\n"]: the line end is part of
  // the documented body.
  Json out = js::string();
  // Set before the loop so that an empty list still yields an "enum" key, holding [].
  out["enum"] = Json::array();
  for (const char* t : texts) out["enum"].push_back(t);
  return out;
}

// The router's plain-text answer to a service name that is not UTF-8 once percent-decoded.
Reply invalid_name_reply(const char* description = "Invalid URL: the service name is not valid UTF-8 once decoded") {
  // The component stays empty because the body is plain text. A route where 400 has a second cause
  // passes its own description, since a status can hold only one reply.
  return {"400", description, "", js::string("Invalid URL: Cannot parse `name` with value `...` to a `String`")};
}

// The answer of every route to a connection of another user, a foreign Host or a foreign Origin.
constexpr const char* kRefusedDescription =
    "Refused, with an empty body: the connection's peer runs as another user, or the Host header "
    "names no loopback address, or the Origin header names an origin that is not allowed";

// Writes the keys in the order summary, description, operationId, responses; a null description
// leaves its key out. The "responses" key is always written, and with_member() depends on it to
// find its place.
Json operation(const char* id, const char* summary, Json replies, const char* description = nullptr) {
  Json out = {{"summary", summary}};
  if (description != nullptr) out["description"] = description;
  out["operationId"] = id;
  out["responses"] = std::move(replies);
  return out;
}

// Goes into the document word for word as the description of the livez operation, line breaks
// included.
constexpr const char* kLivezDescription =
    "Indicates whether the application is alive and running.\n"
    "This endpoint checks:\n"
    "1. Reconciliation task exists and hasn't finished\n"
    "2. Heartbeat is recent (loop is actively running, not hung/deadlocked)\n"
    "\n"
    "This detects \"zombie state\" where the process is alive but reconciliation\n"
    "is deadlocked/hung. If this endpoint fails, the container should be restarted.\n"
    "\n"
    "Returns:\n"
    "- 200 OK: Application is alive and reconciliation loop is healthy\n"
    "- 503 Service Unavailable: Application is not alive or loop is hung";

constexpr const char* kReadyzDescription =
    "Indicates whether the application is ready to serve traffic.\n"
    "This endpoint should verify that all dependencies are available and\n"
    "the application can handle requests successfully.\n"
    "\n"
    "Returns:\n"
    "- 200 OK: Application is ready to serve traffic\n"
    "- 503 Service Unavailable: Application is not ready";

// `operation` with "parameters" or "requestBody" placed before its "responses".
Json with_member(Json op, const char* key, Json value) {
  // Rebuilds the object key by key, since a new member can't be inserted in the middle of the old
  // one: {summary, operationId, responses} with "parameters" becomes {summary, operationId,
  // parameters, responses}. An `op` without "responses" would come back without `value`, so pass
  // only what operation() made.
  Json out = Json::object();
  for (auto& [k, v] : op.items()) {
    if (k == "responses") out[key] = value;
    out[k] = v;
  }
  return out;
}

// OpenAPI demands that a path parameter be marked required, so this is fixed and not an argument.
Json name_parameter(const char* description) {
  return {{"name", "name"}, {"in", "path"}, {"description", description}, {"required", true}, {"schema", js::string()}};
}

// An optional whole number in the query: it may be left out, 0 is allowed and -1 is not, in line
// with the "0 or more" wording of the 400 replies.
Json count_parameter(const char* name, const char* description) {
  return {{"name", name},
          {"in", "query"},
          {"description", description},
          {"required", false},
          {"schema", js::nullable(js::integer("", "", js::Minimum::Zero))}};
}

// For a route that answers with a page of `element`: the element's and the error's schemas with
// what they report, then the page schema itself. The 200 reply of such a route names a
// PaginatedResponse_ component, which is why the page must be in the list as well.
SchemaList paginated(const SchemaSource& element) {
  SchemaList list = with_reports({&element, &kErrorResponseSchema});
  list.push_back(paginated_schema(element));
  return list;
}

// "orchestrator not running", or how long ago the last successful pass was.
Json not_ready_text() {
  Json out = js::string("\"orchestrator not running\" or \"no successful reconciliation in {seconds}s\"");
  // A pattern and not an enum, because the number of seconds varies. The line end before $ is part
  // of the body: "no successful reconciliation in 42s\n" matches, and the same text without it
  // does not.
  out["pattern"] = "^(orchestrator not running|no successful reconciliation in [0-9]+s)\n$";
  return out;
}

// Both probes answer in plain text, so their replies name no component and their schema lists are
// empty.
void add_probes(std::vector<DocumentedOperation>& out) {
  out.push_back(
      {"/livez",
       "get",
       "health",
       operation(
           "livez", "Liveness probe endpoint",
           responses(
               {{"200", "Application is alive and reconciliation loop is healthy", "", one_of_texts({"ok\n"})},
                {"503", "Application is not alive or reconciliation loop is hung", "", one_of_texts({"not alive\n"})}}),
           kLivezDescription),
       {}});
  out.push_back({"/readyz",
                 "get",
                 "health",
                 operation("readyz", "Readiness probe endpoint",
                           responses({{"200", "Application is ready to serve traffic", "", one_of_texts({"ok\n"})},
                                      {"503", "Application is not ready", "", not_ready_text()}}),
                           kReadyzDescription),
                 {}});
}

// Covers the operations that report on services without starting or stopping them. The health
// check belongs here although its method is "post".
void add_service_reads(std::vector<DocumentedOperation>& out) {
  Json list = operation("list_services", "List all services with pagination support",
                        responses({{"200", "List of services", "PaginatedResponse_ServiceInstance"},
                                   {"400", "Invalid query: a limit or offset that is not a whole number of 0 or more",
                                    "", js::string("Failed to deserialize query string: {reason}")},
                                   {"500", "Internal server error", kErrorName}}));
  // The braces around the two parameters make a JSON array, with limit before offset. This route
  // has no name in its path, so its 400 concerns the query alone.
  out.push_back({"/api/services", "get", kServiceControl,
                 with_member(std::move(list), "parameters",
                             {count_parameter("limit", "Number of items to return (limit)"),
                              count_parameter("offset", "Number of items to skip (offset)")}),
                 paginated(kServiceInstanceSchema)});
  Json get = operation("get_service", "Get a specific service by name",
                       responses({{"200", "Service details", "ServiceInstance"},
                                  invalid_name_reply(),
                                  {"404", "Service not found", kErrorName},
                                  {"500", "Internal server error", kErrorName}}));
  out.push_back({"/api/services/{name}", "get", kServiceControl,
                 with_member(std::move(get), "parameters", {name_parameter("Service name")}),
                 with_reports({&kServiceInstanceSchema, &kErrorResponseSchema})});
  // The 422 separates a service that exists but isn't running, or whose check fails, from an
  // unknown one (404) and an internal error (500).
  Json health = operation("check_service_health", "Check service health",
                          responses({{"200", "Health check completed", "HealthInfo"},
                                     invalid_name_reply(),
                                     {"404", "Service not found", kErrorName},
                                     {"422", "Service is not running or health check failed", kErrorName},
                                     {"500", "Internal server error", kErrorName}}));
  out.push_back({"/api/services/{name}/healthcheck", "post", kServiceControl,
                 with_member(std::move(health), "parameters", {name_parameter("Service name to check")}),
                 with_reports({&kHealthInfoSchema, &kErrorResponseSchema})});
  // Both a bad name and a bad `lines` value answer 400, so one description has to cover the two.
  Json logs =
      operation("list_service_logs", "List service logs",
                responses({{"200", "Service logs retrieved", "PaginatedResponse_LogEntry"},
                           invalid_name_reply("Invalid URL (a service name that is not valid UTF-8 once decoded) or "
                                              "invalid query (\"Failed to deserialize query string: {reason}\": "
                                              "a lines value that is not a whole number of 0 or more)"),
                           {"404", "Service not found", kErrorName},
                           {"500", "Internal server error", kErrorName}}));
  out.push_back(
      {"/api/services/{name}/logs", "get", kServiceControl,
       with_member(std::move(logs), "parameters",
                   {name_parameter("Service name"), count_parameter("lines", "Number of log lines to return")}),
       paginated(kLogEntrySchema)});
}

// The three operations differ only in their wording, so one loop builds them from a table. The
// "start" row becomes a post on /api/services/{name}/start with the operationId start_service.
void add_service_operations(std::vector<DocumentedOperation>& out) {
  // `verb` is the last path segment, `parameter` describes the name parameter, `done` the 204
  // reply and `refused` the 422 reply.
  struct Row {
    const char* verb;
    const char* id;
    const char* summary;
    const char* parameter;
    const char* done;
    const char* refused;
  };
  static constexpr Row kRows[] = {
      {"start", "start_service", "Start a service", "Service name to start", "Service started successfully",
       "Service cannot be started"},
      {"stop", "stop_service", "Stop a service", "Service name to stop", "Service stopped successfully",
       "Service cannot be stopped"},
      {"restart", "restart_service", "Restart a service", "Service name to restart", "Service restarted successfully",
       "Service cannot be restarted"},
  };
  for (const Row& row : kRows) {
    // The 204 has an empty component and so no content. State conflicts (409) are kept apart from
    // a service that can't be started, stopped or restarted (422).
    Json op = operation(row.id, row.summary,
                        responses({{"204", row.done, ""},
                                   invalid_name_reply(),
                                   {"404", "Service not found", kErrorName},
                                   {"409", "Service state conflict", kErrorName},
                                   {"422", row.refused, kErrorName},
                                   {"500", "Internal server error", kErrorName}}));
    // The std::string is needed for the join: two const char pointers can't be added.
    out.push_back({std::string("/api/services/{name}/") + row.verb, "post", kServiceControl,
                   with_member(std::move(op), "parameters", {name_parameter(row.parameter)}),
                   with_reports({&kErrorResponseSchema})});
  }
}

// One path with three methods. Reading and setting carry the ServiceOverrides body, so they share
// a schema list; clearing has no such body and lists the error schema only.
void add_overrides(std::vector<DocumentedOperation>& out) {
  const char* path = "/api/services/overrides";
  const char* tag = "Service Overrides";
  const SchemaList schemas = with_reports({&kServiceOverridesSchema, &kErrorResponseSchema});
  out.push_back({path, "get", tag,
                 operation("get_service_overrides", "Get current service overrides",
                           responses({{"200", "Service overrides retrieved successfully", "ServiceOverrides"},
                                      {"404", "No service overrides found", kErrorName},
                                      {"500", "Internal server error", kErrorName}})),
                 schemas});
  // Each way a body can be turned down has its own status: too large (413), not declared as JSON
  // (415), not JSON (400), JSON of the wrong shape (422). Those four answer in plain text, while
  // the 500 is a JSON error.
  Json set = operation(
      "set_service_overrides", "Set service overrides",
      responses({{"204", "Service overrides set successfully (also for a service the manifest lacks)", ""},
                 {"400", "The body is not JSON", "", js::string("Failed to parse the request body as JSON: {error}")},
                 {"413", "The body is over the size limit", "",
                  one_of_texts({"Failed to buffer the request body: length limit exceeded"})},
                 {"415", "The body is not declared as JSON", "",
                  one_of_texts({"Expected request with `Content-Type: application/json`"})},
                 {"422", "The body is JSON but not service overrides (the error names the field)", "",
                  js::string("Failed to deserialize the JSON body into the target type: {error}")},
                 {"500", "Internal server error", kErrorName}}));
  out.push_back(
      {path, "post", tag, with_member(std::move(set), "requestBody", json_request_body("ServiceOverrides")), schemas});
  // No 404 here, unlike the read: clearing is documented with success or an internal error only.
  out.push_back({path, "delete", tag,
                 operation("clear_service_overrides", "Clear service overrides",
                           responses({{"204", "Service overrides cleared successfully", ""},
                                      {"500", "Internal server error", kErrorName}})),
                 with_reports({&kErrorResponseSchema})});
}

}  // namespace

// Writes only a reference to the component; the entry that uses the reply must list the schema
// itself.
Json json_reply(std::string_view description, std::string_view component) {
  return {{"description", description}, {"content", {{"application/json", {{"schema", json_schema::ref(component)}}}}}};
}

Json json_request_body(std::string_view component) {
  // OpenAPI treats a request body as optional unless it says otherwise, hence "required".
  return {{"content", {{"application/json", {{"schema", json_schema::ref(component)}}}}}, {"required", true}};
}

// Adds each source's own schema first and then lets the source add the ones it reports, so callers
// name only the top-level components. The pointers are used during the call and not kept.
SchemaList with_reports(std::initializer_list<const SchemaSource*> sources) {
  SchemaList list;
  for (const SchemaSource* s : sources) {
    add_schema(list, *s);
    s->report(list);
  }
  return list;
}

// The order of these calls is the order of the entries in the result.
std::vector<DocumentedOperation> documented_operations() {
  std::vector<DocumentedOperation> out;
  add_probes(out);
  add_service_reads(out);
  add_service_operations(out);
  add_overrides(out);
  add_manifest_operations(out);
  add_orchestrator_operations(out);
  // Every route refuses foreign peers, hosts and origins; the statuses are written in ascending order.
  for (DocumentedOperation& op : out) {
    // A reference into the entry, so the changes below land in the list that is returned.
    Json& replies = op.operation["responses"];
    replies["403"] = {{"description", kRefusedDescription}};
    // Status codes all have three digits, so sorting them as text gives number order: 200, 404,
    // 500 with 403 added last come out as 200, 403, 404, 500.
    std::map<std::string, Json> sorted;
    for (auto& [status, reply] : replies.items()) sorted[status] = reply;
    // Emptied before refilling, because assigning to keys that already exist would leave them in
    // their old places. The replies were copied to `sorted` first, so nothing is lost.
    replies = Json::object();
    for (auto& [status, reply] : sorted) replies[status] = std::move(reply);
  }
  return out;
}

}  // namespace corvane::api
