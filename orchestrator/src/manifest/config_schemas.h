// The OpenAPI component schemas of the configuration records: ServiceConfig, HealthCheckConfig,
// HealthCheckMethod, ServiceOverrides, ServiceOverride and MergeStrategy. Each source gives its
// component name, builds its schema from constants, and reports the schemas it refers to:
//   HealthCheckConfig  HealthCheckMethod
//   ServiceOverride    MergeStrategy, twice (env, then args)
//   the others         nothing (ServiceOverrides refers to ServiceOverride without reporting it)
// Stateless; any thread.
#pragma once

#include "util/json_schema.h"

namespace corvane {

extern const SchemaSource kServiceConfigSchema;
extern const SchemaSource kHealthCheckConfigSchema;
extern const SchemaSource kHealthCheckMethodSchema;
extern const SchemaSource kServiceOverridesSchema;
extern const SchemaSource kServiceOverrideSchema;
extern const SchemaSource kMergeStrategySchema;

}  // namespace corvane
