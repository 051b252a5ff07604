// User changes to the environment and arguments of binary services, kept apart from the manifest
// (the history database holds them as JSON under the key "service_overrides") and applied by the
// manifest pipeline after platform resolution and before template rendering. Matched by service key.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"

namespace corvane {

// The key under which the history database stores the overrides document.
inline constexpr std::string_view kServiceOverridesKey = "service_overrides";

enum class MergeStrategy { Merge, Replace };

std::string_view to_string(MergeStrategy strategy);  // "merge", "replace"

struct ServiceOverride {
  std::map<std::string, std::string> env;
  MergeStrategy env_merge_strategy = MergeStrategy::Merge;
  std::vector<std::string> args;
  MergeStrategy args_merge_strategy = MergeStrategy::Merge;

  // Replace: a copy of the override's env (the base is dropped, even for an empty env). Merge: the
  // base with the override's entries inserted, the override's value winning.
  std::map<std::string, std::string> apply_env(std::map<std::string, std::string> base) const;
  // Replace: a copy of the override's args. Merge: the base followed by the override's args.
  std::vector<std::string> apply_args(std::vector<std::string> base) const;

  friend bool operator==(const ServiceOverride&, const ServiceOverride&) = default;
};

struct ServiceOverrides {
  std::map<std::string, ServiceOverride> services;  // by service key

  friend bool operator==(const ServiceOverrides&, const ServiceOverrides&) = default;
};

// JSON only. An override: keys "env", "env_merge_strategy", "args", "args_merge_strategy", each
// optional but never null; other keys ignored, a key given twice refused; strategies exactly
// "merge" or "replace". The document: a flat object of service key to override, a key given twice
// keeping the later entry.
doc::Decoded<ServiceOverride> read_service_override(const doc::Node& n);
doc::Decoded<ServiceOverrides> read_service_overrides(const doc::Node& n);
// The document from JSON text; an error names the failing field's path ("api.args[0]").
doc::Decoded<ServiceOverrides> read_service_overrides_json(std::string_view text);

// Every override with all four keys, strategies as "merge" or "replace".
nlohmann::ordered_json to_json(const ServiceOverride& override);
nlohmann::ordered_json to_json(const ServiceOverrides& overrides);
// The compact text of to_json(overrides), byte for byte, written without building the tree.
std::string to_json_text(const ServiceOverrides& overrides);

}  // namespace corvane
