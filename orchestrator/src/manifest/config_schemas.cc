/*
 * Builds the JSON Schema fragments for a service's type-specific settings, its health check and
 * its runtime overrides. Each builder returns a new Json tree, and a SchemaSource constant at the
 * end ties it to a name and a report function. Fragments point to each other by name through
 * js::ref, so a name used there has to match the one in the target's constant. Two report
 * functions add the schemas that their fragment refers to.
 */
#include "manifest/config_schemas.h"

#include "manifest/schema_guides.h"

namespace corvane {

namespace {

namespace js = json_schema;

// The two shapes are told apart by the tag in `type`, which both require. A binary service needs
// nothing else, so {"type": "binary"} is complete, while a static one must also give its port:
// {"type": "static"} matches neither shape.
Json service_config() {
  Json binary = js::object("Binary executable service configuration",
                           {{"port", js::nullable(js::port("Port number (optional for binary services)"))},
                            {"binary", js::nullable(js::string("Binary path within source"))},
                            {"env", js::string_map(js::string(), "Environment variables")},
                            {"args", js::array(js::string(), "Command-line arguments")},
                            {"type", js::tag("binary")}},
                           {"type"});
  Json static_shape = js::object(
      "Static file serving service configuration",
      {{"port", js::port("Port number (required for static services)")},
       {"root_path", js::string("Root path for static file serving")},
       {"index_file", js::string("Index file for static serving")},
       {"spa_mode", js::boolean("SPA mode for client-side routing")},
       {"runtime_config", js::string_map(js::string(),
                                         "Runtime configuration for static services (served at /config.json)\n"
                                         "Supports environment variable substitution: ${VAR_NAME:-default_value}")},
       {"type", js::tag("static")}},
      {"port", "type"});
  return js::one_of({std::move(binary), std::move(static_shape)},
                    "Service type-specific configuration\n\n"
                    "This enum contains the configuration fields specific to each service type.\n"
                    "It ensures type safety by preventing invalid combinations of fields.");
}

// Four shapes told apart by the tag in `method`. This field and the others here end up beside the
// timing fields of health_check_config in one object, so a new field must not reuse a name such as
// `timeout` or `retries`.
Json health_check_method() {
  // The status bounds are those of an unsigned 16-bit number, not of HTTP: 700 fits and 70000 does
  // not.
  Json http = js::object(
      "HTTP health check",
      {{"endpoint", js::string("HTTP endpoint path (e.g., \"/health\", \"/\")")},
       {"expected_status", js::nullable(js::array(js::bounded_int32(0, 65535),
                                                  "Expected HTTP status codes (defaults to [200] if not specified)"))},
       {"method", js::tag("http")}},
      {"endpoint", "method"});
  // The port may be left out or null, so {"method": "tcp"} alone is a complete check.
  Json tcp = js::object(
      "TCP port connectivity check",
      {{"port", js::nullable(js::bounded_int32(0, 65535, "Port to check (defaults to service port if available)"))},
       {"method", js::tag("tcp")}},
      {"method"});
  // Minimum::None leaves the exit code without a lower bound, so a negative one such as -1 fits
  // too.
  Json exec = js::object("Execute command for health check",
                         {{"command", js::array(js::string(), "Command and arguments to execute")},
                          {"expected_exit_code",
                           js::nullable(js::integer("int32", "Expected exit code (defaults to 0)", js::Minimum::None))},
                          {"method", js::tag("exec")}},
                         {"command", "method"});
  // `indicates_health` is not in the required list, so a pattern may come without saying which way
  // it counts.
  Json logpattern =
      js::object("Log pattern monitoring",
                 {{"pattern", js::string("Regex pattern to search for in logs")},
                  {"indicates_health", js::boolean("Whether pattern indicates health (true) or failure (false)")},
                  {"method", js::tag("logpattern")}},
                 {"pattern", "method"});
  return js::one_of({std::move(http), std::move(tcp), std::move(exec), std::move(logpattern)},
                    "Health check method with method-specific configuration");
}

Json health_check_config() {
  // No required list is given, so each timing field may be left out. The durations are plain
  // strings whose format is told in the descriptions alone: as far as this schema goes, "soon"
  // fits as well as "15s".
  Json timing =
      js::object("", {{"delay", js::string("Initial delay before first health check (startup grace period)\n\n"
                                           "Allows services time to initialize before being checked.\n"
                                           "Use \"0s\" for fast-start services, longer for databases/heavy apps.\n\n"
                                           "Examples: \"0s\", \"15s\", \"30s\", \"60s\"")},
                      {"interval", js::string("Time between health checks (periodic check frequency)\n\n"
                                              "How often to check service health after the first check.\n"
                                              "Balance between fast failure detection and resource usage.\n\n"
                                              "Examples: \"5s\", \"10s\", \"30s\", \"1m\"")},
                      {"timeout", js::string("Maximum time to wait for health check response\n\n"
                                             "If check doesn't complete within timeout, it's considered failed.\n\n"
                                             "Examples: \"3s\", \"5s\", \"10s\"")},
                      {"retries", js::uint32("Number of retries before marking unhealthy (0 = unlimited)")}});
  // all_of makes one flat object satisfy both parts: in {"method": "http", "endpoint": "/health",
  // "interval": "10s"} the first two fields answer to HealthCheckMethod and the last to the timing
  // part.
  return js::all_of(
      {js::ref("HealthCheckMethod", "Health check method and method-specific configuration"), std::move(timing)},
      kHealthCheckGuide);
}

Json service_overrides() {
  // Written out by hand because the keys are free: there are no fixed properties, and the value
  // under any key has to fit ServiceOverride, as in {"web": {"args": ["-v"]}}.
  Json out = {{"type", "object"},
              {"description", "Service-specific runtime overrides (device-specific overrides)"},
              {"additionalProperties", js::ref("ServiceOverride", "Per-service configuration overrides")}};
  return out;
}

Json service_override() {
  // Nothing is required, so an override may set just `env` or just `args`, and an empty object
  // fits too.
  return js::object(
      "Service override configuration",
      {{"env", js::string_map(js::string(), "Environment variables to merge or replace")},
       {"env_merge_strategy", js::ref("MergeStrategy", "Environment merge strategy (merge or replace)")},
       {"args", js::array(js::string(), "Command-line arguments to append or replace")},
       {"args_merge_strategy", js::ref("MergeStrategy", "Arguments merge strategy (append or replace)")}});
}

// Both strategy fields of service_override refer to this one enum, so a value added here becomes
// valid for the environment and the arguments alike.
Json merge_strategy() {
  return js::string_enum({"merge", "replace"}, "Merge strategy for environment variables and arguments");
}

// The method is the one schema that health_check_config refers to by name; its timing part is
// inline and needs no entry.
void report_health_check_config(SchemaList& list) { add_schema(list, kHealthCheckMethodSchema); }

// Adds one entry per reference, not per schema, in the order of the fields in service_override; a
// further js::ref there needs its own line here.
void report_service_override(SchemaList& list) {
  add_schema(list, kMergeStrategySchema);  // env_merge_strategy
  add_schema(list, kMergeStrategySchema);  // args_merge_strategy
}

}  // namespace

// The builders are local to this file and reached from outside through these constants. The report
// functions above use some of them before this point, which relies on their being declared ahead
// in a header.
const SchemaSource kServiceConfigSchema{"ServiceConfig", service_config, reports_nothing};
const SchemaSource kHealthCheckConfigSchema{"HealthCheckConfig", health_check_config, report_health_check_config};
const SchemaSource kHealthCheckMethodSchema{"HealthCheckMethod", health_check_method, reports_nothing};
const SchemaSource kServiceOverridesSchema{"ServiceOverrides", service_overrides, reports_nothing};
const SchemaSource kServiceOverrideSchema{"ServiceOverride", service_override, report_service_override};
const SchemaSource kMergeStrategySchema{"MergeStrategy", merge_strategy, reports_nothing};

}  // namespace corvane
