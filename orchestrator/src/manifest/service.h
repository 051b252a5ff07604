// The definition of one service: the value of one entry of a manifest's `services` map. Its
// type-specific configuration stands at the service's own level, told apart by "type".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"
#include "manifest/health_check.h"
#include "manifest/platform.h"
#include "manifest/resource_config.h"
#include "manifest/restart_config.h"
#include "manifest/service_config.h"
#include "manifest/service_variant.h"
#include "manifest/template/renderer.h"
#include "manifest/template/template_vars.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane {

struct ServiceOverride;

std::string default_shutdown_timeout();  // "5s"

struct Service {
  std::string name;   // empty until filled from the map key
  std::string label;  // required key; may be empty
  std::optional<std::string> description;
  std::string source;  // URL of the service's archive
  ResourceConfig resources;
  HealthCheckConfig health_check;
  RestartConfig restart;
  std::string shutdown_timeout = default_shutdown_timeout();
  std::vector<std::string> depends_on;                            // keys of services started before this one
  std::optional<std::map<std::string, ServiceVariant>> variants;  // by platform key
  ServiceConfig config;

  // The parsed shutdown timeout; exactly 5 seconds when it does not parse.
  Duration shutdown_timeout_duration() const;

  // The port that templates see as ServicePort: the static port, the binary port, or 0.
  std::uint16_t template_port() const;

  // Checks of one service, in this order; the first failure is a Manifest error:
  //   "Service '{name}' has an invalid name" (not one plain path component),
  //   "Service '{name}' must have a 'source' field",
  //   "Service '{name}' has invalid port: 0 (port 0 is not allowed)" (static, then binary),
  //   "Service '{name}' of type 'binary' must have 'binary' field or variants",
  //   "Service '{name}': " and the full text of the restart validation's Config error.
  // Health check, resources, shutdown timeout, labels and variants are not checked.
  // (service_validate.cc)
  Status validate() const;

  // A copy for `platform`: the variant keyed "os-arch", else the one keyed "os" (byte for byte),
  // replaces source, resources, health_check, restart and config where it has them, each whole; the
  // copy has no variants. Name, label, description, shutdown_timeout and depends_on are kept.
  // Never fails. (service_resolve.cc)
  Result<Service> resolve(const Platform& platform) const;

  // Binary service: env and args by the override's strategies. Static service: a WARN line
  // "Service overrides do not apply to Static services (service: {name})" and no change.
  // (service_overrides.cc)
  void override_with(const ServiceOverride& override);

  // Renders, in place and in this order, `source`, then each `runtime_config` value (static) or
  // each `env` value and then each argument (binary), against this service's template context.
  // Stops at the first failure (Template error "Failed to render {place}: ..."); fields rendered
  // before it keep their new values. The rendered sizes are taken from `budget` (renderer.h).
  // (service_render.cc)
  Status render_with(const ManifestVars& vars, RenderBudget& budget);

  // 16 lower-case hex digits: the first 8 bytes of SHA-256 over `source`. (service_hash.cc)
  std::string calculate_source_hash() const;
  // 64 lower-case hex digits: SHA-256 over source, the type word and the configuration's fields
  // (maps by key), fed without separators. Name, label, description, resources, health check,
  // restart, shutdown timeout, dependencies and variants are not part of it. (service_hash.cc)
  std::string calculate_runtime_hash() const;

  friend bool operator==(const Service&, const Service&) = default;
};

// A mapping (a YAML empty value is an empty one, which then lacks `label`). Own fields are read in
// document order; "missing field" for `label` then `source`; the configuration last.
doc::Decoded<Service> read_service(const doc::Node& n, doc::Flavor f);

// Adds the service's entries, in writer order, to `into` (for records that hold a service
// flattened); to_json gives them as one object.
void write_service_fields(const Service& service, nlohmann::ordered_json& into);
nlohmann::ordered_json to_json(const Service& service);

}  // namespace corvane
