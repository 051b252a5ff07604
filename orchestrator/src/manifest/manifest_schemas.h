// The OpenAPI component schemas of the manifest records: Manifest, Service, ServiceVariant,
// RestartConfig, RestartMode and ResourceConfig. Each source gives its component name, builds its
// schema from constants, and reports the schemas it refers to, in this order (a name may repeat):
//   Manifest        Service, then what Service reports
//   Service         ResourceConfig, HealthCheckConfig, RestartConfig, ServiceVariant, ServiceConfig,
//                   then what HealthCheckConfig, RestartConfig and ServiceVariant report
//   ServiceVariant  ResourceConfig, HealthCheckConfig, RestartConfig, ServiceConfig, then what
//                   HealthCheckConfig and RestartConfig report
//   RestartConfig   RestartMode
//   the others      nothing
// Stateless; any thread.
#pragma once

#include "util/json_schema.h"

namespace corvane {

extern const SchemaSource kManifestSchema;
extern const SchemaSource kServiceSchema;
extern const SchemaSource kServiceVariantSchema;
extern const SchemaSource kRestartConfigSchema;
extern const SchemaSource kRestartModeSchema;
extern const SchemaSource kResourceConfigSchema;

}  // namespace corvane
