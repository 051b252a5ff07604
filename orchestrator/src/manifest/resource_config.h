// A service's resource figures, carried as read and never interpreted or enforced.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"

namespace corvane {

struct ResourceConfig {
  std::optional<std::string> memory;  // e.g. "512MB", never parsed
  std::optional<float> cpu;           // e.g. 0.5 of one core
  std::optional<std::string> disk;    // e.g. "1GB", never parsed

  friend bool operator==(const ResourceConfig&, const ResourceConfig&) = default;
};

// A mapping (a YAML empty value is an empty one), or in JSON an array of exactly three values.
doc::Decoded<ResourceConfig> read_resource_config(const doc::Node& n, doc::Flavor f);

// Present figures only ({} without any); cpu in its shortest form, null when not finite.
nlohmann::ordered_json to_json(const ResourceConfig& resources);

}  // namespace corvane
