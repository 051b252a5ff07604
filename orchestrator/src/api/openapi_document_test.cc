/*
 * Checks the generated OpenAPI document against the router and against fixed texts. One test
 * compares the routes with the documented operations in both directions, others check member
 * order, unique operation ids and that references resolve, and the rest compare whole operations
 * and schemas as compact JSON. Because Json keeps insertion order, comparing dumped text or key
 * lists also pins the order of members. Each test builds its own document, so none depends on
 * another.
 */
#include "api/openapi_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string_view>

#include "api/api_routes.h"
#include "api/api_test_util.h"
#include "util/text.h"

namespace corvane::api {
namespace {

// Must equal the document's 403 description character for character. The tests pass it through
// Json(...).dump(), which adds the quotes and escapes that it has inside the dumped text.
constexpr std::string_view kRefused =
    "Refused, with an empty body: the connection's peer runs as another user, or the Host header "
    "names no loopback address, or the Origin header names an origin that is not allowed";

// Returns the names in the order the object holds them, so a comparison with a vector fails on a
// wrong order as well as on a missing name.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Every "$ref" anywhere below `node`.
void collect_refs(const Json& node, std::set<std::string>& out) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if (key == "$ref") out.insert(value.get<std::string>());
      // Descends into the value of "$ref" too; being a string, it is neither object nor array and
      // ends the recursion there.
      collect_refs(value, out);
    }
  } else if (node.is_array()) {
    for (const Json& value : node) collect_refs(value, out);
  }
}

TEST(OpenApiDocumentTest, RoutesOfTheRouterAndOperationsOfTheDocumentMatch) {
  auto router = create_router(std::make_shared<testing::FakeOrchestrator>());
  std::set<std::string> routed;
  for (const Router::Entry& e : router->entries()) {
    if (e.pattern == "/api/openapi.json" || e.pattern == "/api/docs") continue;  // the documentation itself
    // Brings a route into the document's spelling: POST with /api/services/:name/stop becomes
    // "post /api/services/{name}/stop". Just the parameter :name is rewritten, so a route with a
    // differently named parameter needs its own replacement here.
    routed.insert(ascii_lower(e.method) + " " + replace_all(e.pattern, ":name", "{name}"));
  }
  std::set<std::string> documented;
  // Held in a named variable because the loop below walks references into it; iterating over a
  // part of a temporary document would leave them dangling.
  const Json doc = ApiDoc::openapi();
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) documented.insert(method + " " + path);
  }
  // Set equality fails both for a route without documentation and for a documented operation
  // without a route.
  EXPECT_EQ(routed, documented);
  // The counts fit together: /api/manifest has two methods and /api/services/overrides three, so
  // the other 20 paths have one each, and 20 + 2 + 3 = 25. A route added with its documentation
  // passes the comparison above but still needs these numbers raised.
  EXPECT_EQ(documented.size(), 25u);
  EXPECT_EQ(doc["paths"].size(), 22u);
}

TEST(OpenApiDocumentTest, DocumentAsAWhole) {
  const Json doc = ApiDoc::openapi();
  // The extra parentheses around the vector are needed because the macro would otherwise split its
  // arguments at the commas inside the braces.
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"openapi", "info", "servers", "paths", "components", "tags"}));
  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_EQ(doc["info"].dump(), R"({"title":"Corvane API","description":"Prevention-first service orchestrator API",)"
                                R"("license":{"name":"MIT","identifier":"MIT"},"version":"0.1.0"})");
  // The first literal uses the delimiter j because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(doc["servers"].dump(),
            R"j([{"url":"http://127.0.0.1:7333","description":"The daemon (corvane-daemon run --api-enabled)"},)j"
            R"({"url":"http://127.0.0.1:7340","description":"The desktop application's own orchestrator"}])");
  std::vector<std::string> tag_names;
  for (const Json& tag : doc["tags"]) tag_names.push_back(tag["name"]);
  EXPECT_EQ(tag_names,
            (std::vector<std::string>{"health", "Manifest", "Service Overrides", "Service Control", "Orchestrator"}));

  const std::vector<std::string> paths = keys(doc["paths"]);
  // Strings compare by byte, the same order that std::map gives the paths when the document is
  // built.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_EQ(paths.back(), "/readyz");
  EXPECT_EQ(keys(doc["paths"]["/api/manifest"]), (std::vector<std::string>{"get", "post"}));
  // Expects the order by rank, not by name: sorted by name, delete would come first.
  EXPECT_EQ(keys(doc["paths"]["/api/services/overrides"]), (std::vector<std::string>{"get", "post", "delete"}));
  std::set<std::string> ids;
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      // An ASSERT, since the next line reads element 0 and must not run on an empty array.
      ASSERT_EQ(op["tags"].size(), 1u) << method << " " << path;
      EXPECT_NE(std::find(tag_names.begin(), tag_names.end(), op["tags"][0]), tag_names.end()) << path;
      // insert reports false in second when the id is already in the set, so this catches an id
      // used by two operations on any paths.
      EXPECT_TRUE(ids.insert(op["operationId"]).second) << "operation id twice: " << op["operationId"];
    }
  }
  EXPECT_EQ(doc["paths"]["/api/services/{name}/restart"]["post"]["tags"][0], "Service Control");
  EXPECT_EQ(doc["paths"]["/livez"]["get"]["tags"][0], "health");

  EXPECT_EQ(keys(doc["components"]), std::vector<std::string>{"schemas"});  // no securitySchemes
  EXPECT_FALSE(doc.contains("security"));
  const std::vector<std::string> names = keys(doc["components"]["schemas"]);
  // The document's own table lists 25 sources, so the remaining names have to arrive through
  // reports and through the operations' schemas, as PaginatedResponse_Manifest does.
  EXPECT_EQ(names.size(), 32u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(OpenApiDocumentTest, EveryReferenceNamesAComponent) {
  const Json doc = ApiDoc::openapi();
  std::set<std::string> refs;
  collect_refs(doc, refs);
  for (const std::string& ref : refs) {
    // The prefix is 21 characters long, so substr(21) turns "#/components/schemas/ErrorResponse"
    // into "ErrorResponse". The ASSERT also ensures that the string is long enough for substr,
    // which throws when the start lies past the end.
    ASSERT_TRUE(ref.starts_with("#/components/schemas/")) << ref;
    EXPECT_TRUE(doc["components"]["schemas"].contains(ref.substr(21))) << ref;
  }
  // Guards against an empty pass: if no references were collected, the loop above would check
  // nothing. The set counts distinct targets, not uses.
  EXPECT_GT(refs.size(), 20u);
}

TEST(OpenApiDocumentTest, ListAndErrorSchemas) {
  // Copies the schemas out of the temporary document, so the references taken below stay valid.
  const Json schemas = ApiDoc::openapi()["components"]["schemas"];
  for (const char* element : {"ServiceInstance", "Manifest", "LogEntry"}) {
    const Json& list = schemas[std::string("PaginatedResponse_") + element];
    EXPECT_EQ(list["properties"]["data"]["items"], schemas[element]) << element;  // a copy, not a reference
    EXPECT_EQ(list["properties"]["total"].dump(),
              R"({"type":"integer","description":"Total number of items available","minimum":0})");
    // Two plain strings in braces make a JSON array, ["data","total"], not an object with one
    // member.
    EXPECT_EQ(list["required"], (Json{"data", "total"}));
  }
  EXPECT_EQ(schemas["ErrorResponse"].dump(),
            R"({"type":"object","description":"Standard error response","required":["error"],"properties":{)"
            R"("details":{"type":["string","null"],"description":"Optional error details"},)"
            R"("error":{"type":"string","description":"Error message"}}})");
}

TEST(OpenApiDocumentTest, OperationObjects) {
  const Json paths = ApiDoc::openapi()["paths"];
  // Compares the whole operation as text, which fixes the order of its members and the ascending
  // order of its status codes. A change to any description in it has to be repeated here.
  EXPECT_EQ(
      paths["/api/services/{name}/stop"]["post"].dump(),
      R"({"tags":["Service Control"],"summary":"Stop a service","operationId":"stop_service",)"
      R"("parameters":[{"name":"name","in":"path","description":"Service name to stop","required":true,)"
      R"("schema":{"type":"string"}}],"responses":{"204":{"description":"Service stopped successfully"},)"
      R"("400":{"description":"Invalid URL: the service name is not valid UTF-8 once decoded","content":{"text/plain":)"
      R"({"schema":{"type":"string","description":"Invalid URL: Cannot parse `name` with value `...` to a `String`"}}}},)"
      R"("403":{"description":)" +
          Json(kRefused).dump() +
          R"(},)"
          R"("404":{"description":"Service not found","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}},)"
          R"("409":{"description":"Service state conflict","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}},)"
          R"("422":{"description":"Service cannot be stopped","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}},)"
          R"("500":{"description":"Internal server error","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}}}})");
  EXPECT_EQ(paths["/api/services"]["get"]["parameters"][0].dump(),
            R"j({"name":"limit","in":"query","description":"Number of items to return (limit)","required":false,)j"
            R"("schema":{"type":["integer","null"],"minimum":0}})");
  EXPECT_EQ(
      paths["/api/manifest/url"]["post"]["requestBody"].dump(),
      R"({"content":{"application/json":{"schema":{"$ref":"#/components/schemas/SetManifestFromUrlRequest"}}},"required":true})");
  // 404 is the extra error answer that get_manifest alone has among the manifest operations.
  EXPECT_EQ(keys(paths["/api/manifest"]["get"]["responses"]), (std::vector<std::string>{"200", "403", "404", "500"}));
  // 201 belongs to set_manifest, and 415 comes with having a request body.
  EXPECT_EQ(keys(paths["/api/manifest"]["post"]["responses"]),
            (std::vector<std::string>{"200", "201", "400", "403", "415"}));
  // Refresh is a post without a request body, so 415 must be absent.
  EXPECT_EQ(keys(paths["/api/manifest/refresh"]["post"]["responses"]), (std::vector<std::string>{"200", "403", "500"}));
  EXPECT_EQ(keys(paths["/api/services/overrides"]["post"]["responses"]),
            (std::vector<std::string>{"204", "400", "403", "413", "415", "422", "500"}));
  EXPECT_EQ(paths["/api/services/overrides"]["post"]["responses"]["422"]["content"].dump(),
            R"({"text/plain":{"schema":{"type":"string","description":)"
            R"("Failed to deserialize the JSON body into the target type: {error}"}}})");
  // The reset actions are refused while the orchestrator runs, hence 409; start, checked next, has
  // no such answer.
  EXPECT_EQ(keys(paths["/api/orchestrator/reset_cache"]["post"]["responses"]),
            (std::vector<std::string>{"204", "403", "409", "500"}));
  EXPECT_EQ(keys(paths["/api/orchestrator/start"]["post"]["responses"]),
            (std::vector<std::string>{"204", "403", "500"}));
  // Reset ids are the bare action, while start, stop and restart get the suffix "_orchestrator".
  EXPECT_EQ(paths["/api/orchestrator/reset_data"]["post"]["operationId"], "reset_data");
  EXPECT_EQ(paths["/api/orchestrator/restart"]["post"]["operationId"], "restart_orchestrator");
}

// The probes' operations, whole: their descriptions are texts of several lines, joined by line
// feeds, without one at the end.
TEST(OpenApiDocumentTest, ProbeOperationsWithTheirDescriptions) {
  // Ends each line with a line feed and then drops the last one, so "a", "b" gives "a\nb" and an
  // empty string gives a blank line. Needs at least one line, because pop_back on an empty string
  // is undefined.
  auto joined = [](std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) text += std::string(line) + "\n";
    text.pop_back();
    return text;
  };
  const std::string livez = joined({
      "Indicates whether the application is alive and running.",
      "This endpoint checks:",
      "1. Reconciliation task exists and hasn't finished",
      "2. Heartbeat is recent (loop is actively running, not hung/deadlocked)",
      "",
      "This detects \"zombie state\" where the process is alive but reconciliation",
      "is deadlocked/hung. If this endpoint fails, the container should be restarted.",
      "",
      "Returns:",
      "- 200 OK: Application is alive and reconciliation loop is healthy",
      "- 503 Service Unavailable: Application is not alive or loop is hung",
  });
  const std::string readyz = joined({
      "Indicates whether the application is ready to serve traffic.",
      "This endpoint should verify that all dependencies are available and",
      "the application can handle requests successfully.",
      "",
      "Returns:",
      "- 200 OK: Application is ready to serve traffic",
      "- 503 Service Unavailable: Application is not ready",
  });
  const Json paths = ApiDoc::openapi()["paths"];
  // Dumping the description escapes its line feeds and the quotes around "zombie state". In the
  // raw literals \n stays a backslash and an n, which is how JSON writes the line feed that ends
  // the probe's body.
  EXPECT_EQ(paths["/livez"]["get"].dump(),
            R"({"tags":["health"],"summary":"Liveness probe endpoint","description":)" + Json(livez).dump() +
                R"(,"operationId":"livez","responses":{)"
                R"("200":{"description":"Application is alive and reconciliation loop is healthy",)"
                R"("content":{"text/plain":{"schema":{"type":"string","enum":["ok\n"]}}}},)"
                R"("403":{"description":)" +
                Json(kRefused).dump() +
                R"(},)"
                R"("503":{"description":"Application is not alive or reconciliation loop is hung",)"
                R"("content":{"text/plain":{"schema":{"type":"string","enum":["not alive\n"]}}}}}})");
  // The pattern also includes the final line feed, so it describes the complete body, such as "no
  // successful reconciliation in 30s" and its line end.
  EXPECT_EQ(paths["/readyz"]["get"].dump(),
            R"({"tags":["health"],"summary":"Readiness probe endpoint","description":)" + Json(readyz).dump() +
                R"(,"operationId":"readyz","responses":{)"
                R"("200":{"description":"Application is ready to serve traffic",)"
                R"("content":{"text/plain":{"schema":{"type":"string","enum":["ok\n"]}}}},)"
                R"("403":{"description":)" +
                Json(kRefused).dump() +
                R"(},)"
                R"("503":{"description":"Application is not ready","content":{"text/plain":{"schema":{"type":"string",)"
                R"("description":"\"orchestrator not running\" or \"no successful reconciliation in {seconds}s\"",)"
                R"("pattern":"^(orchestrator not running|no successful reconciliation in [0-9]+s)\n$"}}}}}})");
}

// Would fail if a build left something behind for the next one, for example by moving a schema out
// of shared data.
TEST(OpenApiDocumentTest, BuiltTwiceTheSameText) { EXPECT_EQ(openapi_json(), openapi_json()); }

}  // namespace
}  // namespace corvane::api
