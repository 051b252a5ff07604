// Which services have a health check to run, and which checks have something to probe.
//
// A binary service without a port whose manifest gives no health check has none: the default
// check is an HTTP request to the service's port, which such a service does not have. Its health
// stays "unknown", no check is scheduled or run for it, and its health never restarts it. (A check
// that equals the default counts as none given: a manifest kept in the history writes every
// service's check out whole.)
//
// A check that the manifest gives may still have nothing to probe: an HTTP check on an instance
// without a port, a TCP check with neither its own port nor the instance's. It runs and records
// "unhealthy" with its probe's reason ("No HTTP endpoint configured", "No TCP port configured"),
// but no restart gives the instance a port, so such a verdict is no reason for a restart.
#pragma once

#include <cstdint>
#include <optional>

#include "manifest/health_check.h"
#include "manifest/service.h"

namespace corvane::health {

// False for a binary service without a port whose check is the default one; true otherwise.
bool has_health_check(const Service& service);

// Whether `config` has something to probe on an instance whose port is `port`.
bool has_probe_target(const HealthCheckConfig& config, std::optional<std::uint16_t> port);

}  // namespace corvane::health
