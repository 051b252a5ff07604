// The definition of one service: the value of one entry of a manifest's `services` map. Its
// type-specific configuration stands at the service's own level, told apart by "type".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"
#include "manifest/health_check.h"
#include "manifest/resource_config.h"
#include "manifest/restart_config.h"
#include "manifest/service_config.h"
#include "manifest/service_variant.h"
#include "util/duration.h"

namespace corvane {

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
  std::vector<std::string> depends_on;  // keys of services started before this one
  std::optional<std::map<std::string, ServiceVariant>> variants;  // by platform key
  ServiceConfig config;

  // The parsed shutdown timeout; exactly 5 seconds when it does not parse.
  Duration shutdown_timeout_duration() const;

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
