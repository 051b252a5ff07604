// A service's restart policy: whether a failed or unhealthy instance may be restarted, how often,
// and the two delay texts (validated, otherwise carried).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"
#include "util/error.h"

namespace corvane {

enum class RestartMode { Never, Limited, Always };

std::string_view to_string(RestartMode mode);   // "never", "limited", "always"
std::string_view debug_text(RestartMode mode);  // "Never", "Limited", "Always" (log lines)

std::string default_restart_delay();      // "15s"
std::string default_restart_max_delay();  // "5m"

struct RestartConfig {
  RestartMode mode = RestartMode::Limited;
  std::uint32_t attempts = 3;  // the limit of Limited; 0 allows none
  std::string delay = default_restart_delay();
  std::string max_delay = default_restart_max_delay();

  // Limited, 3, "15s", "5m" (same as a default-built one).
  static RestartConfig defaults();

  // Both delay texts must parse, `delay` first. Failure: a Config error "Invalid restart delay
  // configuration '{delay}': {parser error}" (or "max_delay"). The two are never compared.
  Status validate() const;

  friend bool operator==(const RestartConfig&, const RestartConfig&) = default;
};

// A mode name: JSON a string; YAML any scalar's text. Unknown names fail with unknown variant.
doc::Decoded<RestartMode> read_restart_mode(const doc::Node& n, doc::Flavor f);
// A mapping (a YAML empty value is an empty one), or in JSON an array of at most four values in
// field order. Absent keys take their defaults.
doc::Decoded<RestartConfig> read_restart_config(const doc::Node& n, doc::Flavor f);

nlohmann::ordered_json to_json(const RestartConfig& restart);

}  // namespace corvane
