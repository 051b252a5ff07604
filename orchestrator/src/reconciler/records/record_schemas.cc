/*
 * Describes the JSON of the runtime records as schemas, built afresh from constants on each call.
 * Every schema pairs a builder function with a report function, and the table at the end binds
 * both to a component name. Builders point to other components by name only, so the report
 * functions must list those same components or a reference would have no target. The property
 * names and enum words repeat what the JSON writers emit, and nothing but care keeps the two in
 * step.
 */
#include "reconciler/records/record_schemas.h"

#include "manifest/manifest_schemas.h"

namespace corvane {

namespace {

namespace js = json_schema;

// An empty format or description leaves that key out: count("", "") gives
// {"type":"integer","minimum":0.0}, while the default adds "format":"int32".
Json count(std::string_view description, std::string_view format = "int32") {
  return js::integer(format, description, js::Minimum::ZeroPointZero);
}
// Nullable says that the value may be null, not that the key may be missing; a key is optional
// only when the required list omits it.
Json optional_time(std::string_view description) { return js::nullable(js::string("date-time", description)); }

// The words must match to_string(ServiceState), which supplies the "state" value in the status
// JSON.
Json service_state() {
  return js::string_enum({"Stopped", "Downloading", "Starting", "Running", "Stopping", "Failed"},
                         "Represents the current state of a service");
}
// The lower-case words are the two that reconciler_status_json writes.
Json reconciler_status_enum() { return js::string_enum({"running", "stopped"}, "Reconciler status enum"); }
Json log_source() { return js::string_enum({"stdout", "stderr", "system"}, "Source of log entry"); }

// A union told apart by the fixed "status" word. Only the unhealthy form has "status_reason", and
// there it is required, matching health_info_json, which writes that key for the unhealthy kind
// alone.
Json health_status() {
  return js::one_of({js::object("", {{"status", js::tag("unknown")}}, {"status"}),
                     js::object("", {{"status", js::tag("healthy")}}, {"status"}),
                     js::object("", {{"status_reason", js::string()}, {"status", js::tag("unhealthy")}},
                                {"status_reason", "status"})},
                    "Represents the health status of a service");
}

// The all_of merges HealthStatus with the object's own members, because health_info_json writes
// "status" and "status_reason" beside the counters rather than in a nested object.
Json health_info() {
  Json own = js::object("",
                        {{"consecutive_failures", count("Number of consecutive failed health checks")},
                         {"last_check", optional_time("Timestamp of the last health check")},
                         {"next_check", optional_time("When the next health check should be performed")}},
                        {"consecutive_failures", "last_check", "next_check"});
  return js::all_of({js::ref("HealthStatus", "Current health status"), std::move(own)},
                    "Contains health check state and history");
}

Json restart_info() {
  return js::object("Contains restart policy state and history",
                    {{"count", count("Number of restarts performed")},
                     {"last_restart", optional_time("Timestamp of the last restart")},
                     {"next_eligible", optional_time("When the service is eligible for the next restart")},
                     {"consecutive_failures", count("Number of consecutive failures (H8: for exponential backoff)")}},
                    {"count", "last_restart", "next_eligible", "consecutive_failures"});
}

Json service_status() {
  return js::object("Contains the runtime status information for a service",
                    {{"state", js::ref("ServiceState", "Current state of the service")},
                     {"pid", js::nullable(count("Process ID if the service is running (for binary services)"))},
                     {"port", js::nullable(count("Port the service is listening on"))},
                     {"started_at", optional_time("When the service was started")},
                     {"stopped_at", optional_time("When the service was stopped")},
                     {"error_message", js::nullable(js::string("Error message if the service failed"))},
                     {"health", js::ref("HealthInfo", "Health check information")},
                     {"restart", js::ref("RestartInfo", "Restart policy information")},
                     {"stdout_path", js::nullable(js::string("Path to stdout log file"))},
                     {"stderr_path", js::nullable(js::string("Path to stderr log file"))}},
                    // Written as null when empty; the two log paths are left out when unknown.
                    {"state", "pid", "port", "started_at", "stopped_at", "error_message", "health", "restart"});
}

// Combines the Service schema with one extra "status" member, as write_instance_json puts the
// service's fields at the top level and adds the status after them.
Json service_instance() {
  Json own = js::object("", {{"status", js::ref("ServiceStatus", "The current status of the service")}}, {"status"});
  return js::all_of({js::ref("Service", "The service configuration from the manifest"), std::move(own)},
                    "Represents a service instance with its configuration and current status");
}

Json reconciler_status() {
  js::Properties properties = {{"status", js::ref("ReconcilerStatusEnum")},
                               {"manifest_version", js::nullable(js::string())},
                               {"last_reconciliation_at", js::nullable(js::string("date-time", ""))},
                               {"next_reconciliation_at", js::nullable(js::string("date-time", ""))}};
  std::vector<std::string> required = {"status", "manifest_version", "last_reconciliation_at",
                                       "next_reconciliation_at"};
  // Each count goes into both lists, so a counter added here becomes a required property as well.
  // The names must equal the keys in reconciler_status_json.
  for (const char* name :
       {"services_total", "services_running", "services_stopped", "services_failed", "services_starting",
        "services_downloading", "services_initializing", "services_not_supported"}) {
    properties.emplace_back(name, count("", ""));
    required.emplace_back(name);
  }
  return js::object("Status of the reconciler itself", properties, required);
}

Json log_entry() {
  return js::object("Log entry from a service",
                    {{"timestamp", js::string("date-time", "")},
                     {"level", js::string()},
                     {"message", js::string()},
                     {"source", js::ref("LogSource")}},
                    {"timestamp", "level", "message", "source"});
}

// Both direct references are added before either one reports its own, so the list starts with
// Service and ServiceStatus and the deeper components follow.
void report_service_instance(SchemaList& list) {
  add_schema(list, kServiceSchema);
  add_schema(list, kServiceStatusSchema);
  kServiceSchema.report(list);
  kServiceStatusSchema.report(list);
}

// Only HealthInfo is asked to report further, because ServiceState and RestartInfo refer to
// nothing. If one of them gains a reference, its report must be called here too.
void report_service_status(SchemaList& list) {
  add_schema(list, kServiceStateSchema);
  add_schema(list, kHealthInfoSchema);
  add_schema(list, kRestartInfoSchema);
  kHealthInfoSchema.report(list);
}

void report_health_info(SchemaList& list) { add_schema(list, kHealthStatusSchema); }
void report_reconciler_status(SchemaList& list) { add_schema(list, kReconcilerStatusEnumSchema); }
void report_log_entry(SchemaList& list) { add_schema(list, kLogSourceSchema); }

}  // namespace

// A namespace-scope const has internal linkage by default; the extern declarations in the header
// are what make these visible elsewhere. They also let the report functions above name sources
// defined down here.
const SchemaSource kServiceInstanceSchema{"ServiceInstance", service_instance, report_service_instance};
const SchemaSource kServiceStatusSchema{"ServiceStatus", service_status, report_service_status};
const SchemaSource kServiceStateSchema{"ServiceState", service_state, reports_nothing};
const SchemaSource kHealthInfoSchema{"HealthInfo", health_info, report_health_info};
const SchemaSource kHealthStatusSchema{"HealthStatus", health_status, reports_nothing};
const SchemaSource kRestartInfoSchema{"RestartInfo", restart_info, reports_nothing};
const SchemaSource kReconcilerStatusSchema{"ReconcilerStatus", reconciler_status, report_reconciler_status};
const SchemaSource kReconcilerStatusEnumSchema{"ReconcilerStatusEnum", reconciler_status_enum, reports_nothing};
const SchemaSource kLogEntrySchema{"LogEntry", log_entry, report_log_entry};
const SchemaSource kLogSourceSchema{"LogSource", log_source, reports_nothing};

}  // namespace corvane
