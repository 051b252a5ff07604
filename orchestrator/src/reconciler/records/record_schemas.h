// The OpenAPI component schemas of the runtime records: ServiceInstance, ServiceStatus,
// ServiceState, HealthInfo, HealthStatus, RestartInfo, ReconcilerStatus, ReconcilerStatusEnum,
// LogEntry and LogSource. Each source gives its component name, builds its schema from constants
// (a minimum of 0 is written as 0.0 here), and reports the schemas it refers to, in order:
//   ServiceInstance   Service, ServiceStatus, then what Service and ServiceStatus report
//   ServiceStatus     ServiceState, HealthInfo, RestartInfo, then what HealthInfo reports
//   HealthInfo        HealthStatus
//   ReconcilerStatus  ReconcilerStatusEnum
//   LogEntry          LogSource
//   the others        nothing
// Stateless; any thread.
#pragma once

#include "util/json_schema.h"

namespace corvane {

extern const SchemaSource kServiceInstanceSchema;
extern const SchemaSource kServiceStatusSchema;
extern const SchemaSource kServiceStateSchema;
extern const SchemaSource kHealthInfoSchema;
extern const SchemaSource kHealthStatusSchema;
extern const SchemaSource kRestartInfoSchema;
extern const SchemaSource kReconcilerStatusSchema;
extern const SchemaSource kReconcilerStatusEnumSchema;
extern const SchemaSource kLogEntrySchema;
extern const SchemaSource kLogSourceSchema;

}  // namespace corvane
