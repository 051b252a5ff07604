/*
 * Builds the JSON schemas of the manifest records and reports which other schemas they need. A
 * builder refers to another record only by name, through js::ref, so the report functions must add
 * the named schemas to the list for those references to resolve. The SchemaSource constants at the
 * end tie name, builder and report function together, and the report functions reach one another
 * through them. The references among these records run from Manifest down to RestartMode without a
 * cycle, so the nested reports come to an end.
 */
#include "manifest/manifest_schemas.h"

#include "manifest/config_schemas.h"
#include "manifest/schema_guides.h"

namespace corvane {

namespace {

namespace js = json_schema;

// The text for mode in restart_config spells out the same three values, so a change here has to be
// made there too.
Json restart_mode() {
  return js::string_enum({"never", "limited", "always"},
                         "Restart mode determines when and how services should be restarted");
}

// No list of required names is passed, so a restart section may leave out any of these fields.
Json restart_config() {
  return js::object(
      kRestartGuide,
      {{"mode", js::ref("RestartMode",
                        "Restart mode (never, limited, always)\n\n**Values:**\n- `never` = No restarts\n"
                        "- `limited` = Restart up to `attempts` times\n- `always` = Infinite restarts")},
       {"attempts", js::uint32("Number of restart attempts before giving up (only used when mode=limited)\n\n"
                               "**Examples:**\n- Database: `10` (critical, try many times)\n"
                               "- Web service: `3` (fail fast if broken)\n- Background job: `5` (moderate retry)")},
       {"delay",
        js::string("Initial restart delay (base for exponential backoff)\n\n"
                   "Time to wait before the first restart. Also serves as the base\n"
                   "for exponential backoff calculation: `delay * 2^attempt_number`\n\n"
                   "**Examples:**\n- Fast recovery: `\"5s\"` (transient failures)\n"
                   "- Standard: `\"15s\"` (default, balanced)\n- Slow startup: `\"30s\"` (complex initialization)\n"
                   "- Rate-limited: `\"60s\"` (respect API limits)")},
       {"max_delay", js::string("Maximum restart delay (caps exponential backoff growth)\n\n"
                                "Prevents exponential backoff from growing infinitely large.\n"
                                "Once reached, all subsequent delays use this value.\n\n"
                                "**Examples:**\n- Quick recovery: `\"1m\"` (fast retry cycle)\n"
                                "- Standard: `\"5m\"` (default, balanced)\n- Patient: `\"10m\"` (slow initialization)\n"
                                "- Very patient: `\"30m\"` (rate-limited APIs)")}});
}

// All three limits are nullable and none is required, so an empty object is valid.
Json resource_config() {
  return js::object("Resource constraints (future-ready)",
                    {{"memory", js::nullable(js::string("Memory limit (e.g., \"512MB\")"))},
                     {"cpu", js::nullable(js::number("float", "CPU limit (e.g., 0.5 for 50% of one core)"))},
                     {"disk", js::nullable(js::string("Disk usage limit (e.g., \"1GB\")"))}});
}

// The closing list names the required properties, the same two that read_manifest insists on. The
// other two are nullable because the reader takes null as none, although to_json leaves them out
// instead of writing null.
Json manifest() {
  return js::object(
      "Manifest after platform filtering and config merging\n\n"
      "This is the resolved form of a manifest after:\n- Platform-specific services have been selected\n"
      "- Templates have been processed\n- Configuration has been merged\n\n"
      "Unlike ManifestWithVariants, this contains only services for the current platform.",
      {{"version", js::string("Original manifest version")},
       {"services", js::string_map(js::ref("Service"), "Services for current platform")},
       {"source", js::nullable(js::string("Source URL or file path where this manifest was loaded from"))},
       {"applied_at", js::nullable(js::string("date-time", "Timestamp when this manifest was applied"))}},
      {"version", "services"});
}

Json service() {
  // Holds the fields that do not depend on the service type. Its description is empty because the
  // text belongs to the combined schema returned below.
  Json own = js::object(
      "",
      {{"name", js::string("Service name (key from manifest)")},
       {"label", js::string("Display label (from manifest or auto-generated)")},
       {"description", js::nullable(js::string("Service description"))},
       {"source", js::string("Source URL or path")},
       {"resources", js::ref("ResourceConfig", "Resource constraints")},
       {"health_check", js::ref("HealthCheckConfig", "Health check configuration")},
       {"restart", js::ref("RestartConfig", "Restart policy")},
       {"shutdown_timeout", js::string("Graceful shutdown timeout (default: \"5s\")")},
       {"depends_on", js::array(js::string(),
                                "Services that must be healthy before this service starts\n\n"
                                "During reconciliation, the orchestrator will wait for all\n"
                                "dependencies to be healthy before starting this service.\n"
                                "Dependencies are specified by service name.")},
       {"variants",
        js::nullable(js::string_map(js::ref("ServiceVariant"), "Platform variants (optional - None means resolved)"))}},
      {"label", "source"});
  // A service is one flat object with its type-specific fields beside the common ones, so it must
  // match both parts. Making ServiceConfig a property would describe a nested layout instead.
  return js::all_of({js::ref("ServiceConfig", "Type-specific configuration"), std::move(own)},
                    "Service ready for execution\n\n"
                    "This is the resolved form of a service after:\n- Platform-specific variant selection\n"
                    "- Template variable substitution\n- Configuration merging\n\n"
                    "Unlike ServiceWithVariants, this type has no variants - it's ready to run.");
}

Json service_variant() {
  // The type-specific fields ("type" and those of its shape) may stand beside these; a variant
  // whose configuration is incomplete is ignored rather than refused, so they are not constrained.
  return js::object(
      "Platform-specific service variant\n\n"
      "Variants allow platform-specific overrides of service configuration.\n"
      "All fields are optional - if not provided, the base service configuration is used.\n"
      "A variant may also hold a whole type-specific configuration (`type` and its fields),\n"
      "which then replaces the service's; one without `type` or without a field its type\n"
      "requires is ignored.",
      {{"source", js::nullable(js::string("Source override"))},
       {"resources", js::optional_ref("ResourceConfig", "Resource constraints override")},
       {"health_check", js::optional_ref("HealthCheckConfig", "Health check override")},
       {"restart", js::optional_ref("RestartConfig", "Restart policy override")}});
}

// Adds Service itself before asking for its report, because the report functions here add only
// what their schema refers to, not the schema itself.
void report_manifest(SchemaList& list) {
  add_schema(list, kServiceSchema);
  kServiceSchema.report(list);
}

// Works in two passes: the direct references first, then what some of them refer to in turn. The
// report of ServiceVariant names ResourceConfig, HealthCheckConfig and RestartConfig again, so
// add_schema is called more than once for the same name in a single walk.
void report_service(SchemaList& list) {
  for (const SchemaSource* s : {&kResourceConfigSchema, &kHealthCheckConfigSchema, &kRestartConfigSchema,
                                &kServiceVariantSchema, &kServiceConfigSchema}) {
    add_schema(list, *s);
  }
  // ResourceConfig needs no such call, since its source reports nothing.
  kHealthCheckConfigSchema.report(list);
  kRestartConfigSchema.report(list);
  kServiceVariantSchema.report(list);
}

void report_service_variant(SchemaList& list) {
  for (const SchemaSource* s : {&kResourceConfigSchema, &kHealthCheckConfigSchema, &kRestartConfigSchema}) {
    add_schema(list, *s);
  }
  kHealthCheckConfigSchema.report(list);
  // Brings in RestartMode, which a variant reaches only through RestartConfig.
  kRestartConfigSchema.report(list);
}

// RestartMode is a plain enum without references, so this branch ends here.
void report_restart_config(SchemaList& list) { add_schema(list, kRestartModeSchema); }

}  // namespace

// The header's extern declarations give these constants external linkage; without that include, a
// const at namespace scope would be local to this file and others could not link to it. Each name
// must equal the one used in js::ref, as with Service in manifest(), because the reference is made
// by name alone.
const SchemaSource kManifestSchema{"Manifest", manifest, report_manifest};
const SchemaSource kServiceSchema{"Service", service, report_service};
const SchemaSource kServiceVariantSchema{"ServiceVariant", service_variant, report_service_variant};
const SchemaSource kRestartConfigSchema{"RestartConfig", restart_config, report_restart_config};
const SchemaSource kRestartModeSchema{"RestartMode", restart_mode, reports_nothing};
const SchemaSource kResourceConfigSchema{"ResourceConfig", resource_config, reports_nothing};

}  // namespace corvane
