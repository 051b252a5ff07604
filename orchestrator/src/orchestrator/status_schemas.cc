/*
 * Describes the status report as OpenAPI components. Each component pairs a function that builds
 * its schema with one that reports the components it refers to, and the SchemaSource constants at
 * the end tie both to a name. A reference added to a builder needs a matching entry in its report
 * function, or the reference may point at nothing.
 */
#include "orchestrator/status_schemas.h"

#include "reconciler/records/record_schemas.h"

namespace corvane {

namespace {

namespace js = json_schema;

Json orchestrator_status() {
  // The two nullable times are also in the required list: their keys are present even when the
  // value is null.
  return js::object("Orchestrator status information",
                    {{"status", js::ref("OrchestratorStatusEnum")},
                     {"version", js::string()},
                     {"started_at", js::string("date-time", "")},
                     {"host", js::ref("HostInfo")},
                     {"reconciler", js::ref("ReconcilerStatus")},
                     {"manifest_refresh_enabled", js::boolean()},
                     {"last_manifest_refresh_at", js::nullable(js::string("date-time", ""))},
                     {"next_manifest_refresh_at", js::nullable(js::string("date-time", ""))}},
                    {"status", "version", "started_at", "host", "reconciler", "manifest_refresh_enabled",
                     "last_manifest_refresh_at", "next_manifest_refresh_at"});
}

Json orchestrator_status_enum() { return js::string_enum({"running", "stopped"}, "Orchestrator status enum"); }

Json host_info() {
  return js::object("Host information", {{"platform", js::string()}, {"arch", js::string()}, {"lan_ip", js::string()}},
                    {"platform", "arch", "lan_ip"});
}

void report_orchestrator_status(SchemaList& list) {
  add_schema(list, kOrchestratorStatusEnumSchema);
  add_schema(list, kHostInfoSchema);
  add_schema(list, kReconcilerStatusSchema);
  kReconcilerStatusSchema.report(list);
}

}  // namespace

// The name here must equal the text given to js::ref.
const SchemaSource kOrchestratorStatusSchema{"OrchestratorStatus", orchestrator_status, report_orchestrator_status};
const SchemaSource kOrchestratorStatusEnumSchema{"OrchestratorStatusEnum", orchestrator_status_enum, reports_nothing};
const SchemaSource kHostInfoSchema{"HostInfo", host_info, reports_nothing};

}  // namespace corvane
