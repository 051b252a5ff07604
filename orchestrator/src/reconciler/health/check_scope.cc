/*
 * Two stateless predicates that decide from a service's config, its ports and the check's method.
 */
#include "reconciler/health/check_scope.h"

#include <variant>

namespace corvane::health {

bool has_health_check(const Service& service) {
  const auto* binary = service.config.binary();
  return !binary || binary->port || service.health_check != HealthCheckConfig::defaults();
}

// A TCP check's own port suffices without an instance port; shapes other than HTTP and TCP need
// none.
bool has_probe_target(const HealthCheckConfig& config, std::optional<std::uint16_t> port) {
  const auto& shape = config.method.shape;
  if (std::holds_alternative<HealthCheckMethod::Http>(shape)) return port.has_value();
  if (const auto* tcp = std::get_if<HealthCheckMethod::Tcp>(&shape)) return tcp->port || port;
  return true;
}

}  // namespace corvane::health
