// Sample markers for the tests of the records and the store.
#pragma once

#include <string>

#include "reconciler/records/instance_marker.h"
#include "util/time.h"

namespace corvane::testing {

// Builds filled-in instance markers for tests, one for a service that runs as a process and one
// for a static site. Each builder takes the service name and sets the other values itself, with
// times from fixed texts rather than the clock. Those texts go through at(), which dereferences
// the parse result unchecked and so needs well-formed RFC 3339 text.
inline Timestamp at(const char* text) { return *parse_rfc3339(text); }

inline InstanceMarker binary_marker(std::string name) {
  InstanceMarker m;
  m.service_name = std::move(name);
  m.service_type = "binary";
  m.service_runtime_hash = std::string(64, 'a');
  ProcessInfo p;
  p.pid = 4242;
  p.port = 8080;
  p.binary_path = "/data/cache/services/web/00112233aabbccdd/extracted/bin/web-server";
  p.env = {{"LOG_LEVEL", "info"}};
  p.args = {"--verbose"};
  p.started_at = at("2026-01-02T03:04:05.123456Z");
  p.stdout_path = "/data/services/web/stdout.log";
  p.stderr_path = "/data/services/web/stderr.log";
  m.process = p;
  m.health.status = HealthStatus::unhealthy("Request timed out");
  m.health.consecutive_failures = 2;
  // The next check lies ten seconds after the last one, and updated_at falls a few milliseconds
  // after that last check.
  m.health.last_check = at("2026-01-02T03:05:15.500Z");
  m.health.next_check = at("2026-01-02T03:05:25.500Z");
  m.created_at = at("2026-01-02T03:04:05.124012Z");
  m.updated_at = at("2026-01-02T03:05:15.503217Z");
  return m;
}

inline InstanceMarker static_marker(std::string name) {
  InstanceMarker m;
  m.service_name = std::move(name);
  m.service_type = "static";
  m.service_runtime_hash = std::string(64, 'b');
  m.static_info = StaticInfo{3000, "/data/cache/services/site/x/extracted", "dist", at("2026-01-02T03:04:05Z")};
  m.created_at = at("2026-01-02T03:04:05Z");
  m.updated_at = at("2026-01-02T03:04:05Z");
  return m;
}

}  // namespace corvane::testing
