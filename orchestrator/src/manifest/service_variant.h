// A per-platform partial service: each present field replaces the service's own when the variant
// applies. Its configuration keys ("type" and the shape's) stand at the variant's own level.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"
#include "manifest/health_check.h"
#include "manifest/resource_config.h"
#include "manifest/restart_config.h"
#include "manifest/service_config.h"

namespace corvane {

struct ServiceVariant {
  std::optional<std::string> source;
  std::optional<ResourceConfig> resources;
  std::optional<HealthCheckConfig> health_check;
  std::optional<RestartConfig> restart;
  std::optional<ServiceConfig> config;

  friend bool operator==(const ServiceVariant&, const ServiceVariant&) = default;
};

// A mapping (a YAML empty value gives an empty variant). Null forms make an own field absent. A
// configuration that does not read (no "type", unknown type, missing port, wrong kinds) leaves
// `config` absent without an error.
doc::Decoded<ServiceVariant> read_service_variant(const doc::Node& n, doc::Flavor f);

// Present fields only; an empty variant is {}.
nlohmann::ordered_json to_json(const ServiceVariant& variant);

}  // namespace corvane
