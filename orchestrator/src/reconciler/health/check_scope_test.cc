/*
 * Table-driven tests of two predicates: whether a service counts as having a health check at all,
 * and whether a check finds something to probe given the service's port. The first looks at the
 * whole service, the second only at a check and an optional port.
 */
#include "reconciler/health/check_scope.h"

#include <gtest/gtest.h>

namespace corvane::health {
namespace {

Service binary(std::optional<std::uint16_t> port, HealthCheckConfig check) {
  Service service;
  service.name = "w";
  service.config = ServiceConfig{ServiceConfig::Binary{port, "run.sh", {}, {}}};
  service.health_check = std::move(check);
  return service;
}

HealthCheckConfig with(HealthCheckMethod::Http method) { return {HealthCheckMethod{std::move(method)}}; }
HealthCheckConfig with(HealthCheckMethod::Tcp method) { return {HealthCheckMethod{method}}; }

TEST(CheckScope, OnlyAPortlessBinaryWithTheDefaultCheckHasNone) {
  // One field that differs from the defaults is enough: the method is still the default one, yet
  // the portless binary now counts as having a check.
  HealthCheckConfig slower = HealthCheckConfig::defaults();
  slower.interval = "1m";
  Service static_site;
  static_site.config = ServiceConfig{ServiceConfig::Static{}};
  struct Case {
    Service service;
    bool has;
  } cases[] = {
      {binary(std::nullopt, HealthCheckConfig::defaults()), false},
      {binary(8080, HealthCheckConfig::defaults()), true},  // the default check probes its port
      {binary(std::nullopt, slower), true},                 // given: it runs and says what it lacks
      {binary(std::nullopt, with(HealthCheckMethod::Tcp{9000})), true},
      {static_site, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(has_health_check(cases[i].service), cases[i].has) << i;
}

// Http needs the service's port, while Tcp can bring its own, so 9000 is probed even when the
// service has none. Exec and LogPattern use no port and have a target either way.
TEST(CheckScope, ChecksThatNeedAPortHaveNothingToProbeWithoutOne) {
  struct Case {
    HealthCheckConfig check;
    std::optional<std::uint16_t> port;
    bool probes;
  } cases[] = {
      {with(HealthCheckMethod::Http{"/health", std::nullopt}), std::nullopt, false},
      {with(HealthCheckMethod::Http{"/health", std::nullopt}), 8080, true},
      {with(HealthCheckMethod::Tcp{std::nullopt}), std::nullopt, false},
      {with(HealthCheckMethod::Tcp{9000}), std::nullopt, true},
      {with(HealthCheckMethod::Tcp{std::nullopt}), 8080, true},
      {{HealthCheckMethod{HealthCheckMethod::Exec{{"true"}, std::nullopt}}}, std::nullopt, true},
      {{HealthCheckMethod{HealthCheckMethod::LogPattern{"ready", true}}}, std::nullopt, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The streamed index, counted from 0, tells which row failed.
    EXPECT_EQ(has_probe_target(cases[i].check, cases[i].port), cases[i].probes) << i;
  }
}

}  // namespace
}  // namespace corvane::health
