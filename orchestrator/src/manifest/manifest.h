// The service manifest: a version, the services by key, and where and when it was applied.
//
// Roads in: Manifest::from_string (files, URLs, refreshes: JSON or YAML, names filled, validated);
// read_manifest_json (history entries and request bodies: JSON only, neither names filled nor
// validated; its error carries the path of the failing field). The orchestrator's pipeline then
// works on a copy: resolve, override_with, render_with; it drops the copy when a step fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"
#include "manifest/platform.h"
#include "manifest/service.h"
#include "manifest/template/template_vars.h"
#include "util/error.h"
#include "util/time.h"

namespace corvane {

struct ServiceOverrides;

// The most services one manifest may hold.
inline constexpr std::size_t kMaxServices = 10'000;

struct Manifest {
  std::string version;
  std::map<std::string, Service> services;  // by service key
  std::optional<std::string> source;        // file path or URL it was read from
  std::optional<Timestamp> applied_at;

  // Logs DEBUG "Parsing manifest string" (target "corvane::manifest::manifest"), reads the text as
  // JSON or else YAML (parse_json_or_yaml), gives every service with an empty name its key, and
  // validates. Returns a complete, valid manifest or the first error; a parse error quotes the
  // text's values only when `values` is Shown. `unread`, when given, receives the paths of the
  // keys that no field read (unread_keys.h).
  static Result<Manifest> from_string(std::string_view text, doc::QuotedValues values = doc::QuotedValues::Shown,
                                      std::vector<std::string>* unread = nullptr);

  // Checks, in this order, stopping at the first failure (all Manifest errors):
  //   "Manifest version cannot be empty";
  //   "Manifest has {n} services; at most 10000 are allowed" (more than kMaxServices);
  //   per service in key order: "Service key '{key}' is not a valid name" (not one plain path
  //   component), then Service::validate;
  //   "Service name '{name}' is used by more than one service ('{key}' and '{key}')";
  //   validate_dependencies.
  // Names must have been filled already (from_string or resolve do it). Changes nothing.
  // (manifest_validate.cc)
  Status validate() const;

  // Every dependency names a key of `services` ("Service '{key}' depends on '{dependency}' which
  // does not exist in manifest"), checked for all services before the cycle search; then a
  // depth-first search from each unvisited key in key order, dependencies in list order, fails
  // with "Circular dependency detected: {N} -> {D}" for the first edge that closes a cycle. The
  // search keeps its own stack, so a chain of any length is safe. (manifest_validate.cc)
  Status validate_dependencies() const;

  // For each entry: an empty name becomes the key, an empty label the Title Case of the key; then
  // the service is replaced by Service::resolve. Never fails. (service_resolve.cc)
  Status resolve(const Platform& platform);

  // Applies each override to the service under the same key; keys without a service are skipped
  // silently. Cannot fail. (service_overrides.cc)
  void override_with(const ServiceOverrides& overrides);

  // Renders every service (Service::render_with) against the host and orchestrator values and the
  // manifest's version; stops at the first failure, leaving the services before it rendered and
  // the others as they were. (service_render.cc)
  Status render_with(HostVars host, OrchestratorVars orchestrator);

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The record reader: "version" and "services" required, "source" and "applied_at" optional (null
// forms give none), other keys ignored, a key given twice refused; a service key given twice keeps
// the later entry.
doc::Decoded<Manifest> read_manifest(const doc::Node& n, doc::Flavor f);

// A manifest as one JSON text; an error names the failing field's path ("services.api.port").
doc::Decoded<Manifest> read_manifest_json(std::string_view text);

// Reads the whole text as JSON; when that fails for any reason, as one YAML document. When both
// fail: Manifest error "Failed to parse as JSON or YAML: " and the YAML reader's error text, with
// the text's values only when `values` is Shown.
Result<Manifest> parse_json_or_yaml(std::string_view text, doc::QuotedValues values = doc::QuotedValues::Shown,
                                    std::vector<std::string>* unread = nullptr);

// Keys in this order: version, services, then source and applied_at only when present.
nlohmann::ordered_json to_json(const Manifest& manifest);
// The compact JSON text of to_json.
std::string to_json_text(const Manifest& manifest);

}  // namespace corvane
