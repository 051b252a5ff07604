// How and when a running service is probed: the `health_check` section of a service or variant.
// The method's tag "method" and its fields stand at the record's own level.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"
#include "manifest/record_reader.h"
#include "util/duration.h"

namespace corvane {

struct HealthCheckMethod {
  struct Http {
    std::string endpoint;
    std::optional<std::vector<std::uint16_t>> expected_status;  // absent: 200 is healthy
    friend bool operator==(const Http&, const Http&) = default;
  };
  struct Tcp {
    std::optional<std::uint16_t> port;  // absent: the instance's own port
    friend bool operator==(const Tcp&, const Tcp&) = default;
  };
  struct Exec {
    std::vector<std::string> command;
    std::optional<std::int32_t> expected_exit_code;  // absent: 0 is healthy
    friend bool operator==(const Exec&, const Exec&) = default;
  };
  struct LogPattern {
    std::string pattern;  // a regular expression over the last output lines
    bool indicates_health = true;
    friend bool operator==(const LogPattern&, const LogPattern&) = default;
  };

  std::variant<Http, Tcp, Exec, LogPattern> shape = Http{"/health", std::nullopt};

  // "http://localhost:{port}{endpoint}" for Http (endpoint verbatim), else none.
  std::optional<std::string> http_url(std::uint16_t port) const;

  friend bool operator==(const HealthCheckMethod&, const HealthCheckMethod&) = default;
};

struct HealthCheckConfig {
  HealthCheckMethod method;
  std::string delay = "0s";
  std::string interval = "10s";
  std::string timeout = "3s";
  std::uint32_t retries = 3;  // failed checks in a row before a restart for health (0: never)

  // Http "/health" without expected statuses, "0s", "10s", "3s", 3 (same as a default-built one).
  static HealthCheckConfig defaults();

  // The parsed `delay` / `timeout`, or the duration parser's error text (no fallback here: the
  // callers use a zero delay and a 3-second timeout).
  std::expected<Duration, std::string> delay_duration() const;
  std::expected<Duration, std::string> timeout_duration() const;

  friend bool operator==(const HealthCheckConfig&, const HealthCheckConfig&) = default;
};

// Reads a health check value (a mapping; a YAML empty value is an empty mapping).
doc::Decoded<HealthCheckConfig> read_health_check(const doc::Node& n, doc::Flavor f);

nlohmann::ordered_json to_json(const HealthCheckConfig& check);

}  // namespace corvane
