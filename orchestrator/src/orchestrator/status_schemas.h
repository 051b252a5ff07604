// The OpenAPI component schemas of the orchestrator's status report: OrchestratorStatus (reports
// OrchestratorStatusEnum, HostInfo and ReconcilerStatus, then what ReconcilerStatus reports),
// OrchestratorStatusEnum and HostInfo (both report nothing). Stateless; any thread.
#pragma once

#include "util/json_schema.h"

namespace corvane {

extern const SchemaSource kOrchestratorStatusSchema;
extern const SchemaSource kOrchestratorStatusEnumSchema;
extern const SchemaSource kHostInfoSchema;

}  // namespace corvane
