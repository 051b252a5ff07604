/*
 * Checks how marker_to_instance turns a marker into a service with its status. The tests start
 * from ready-made markers and alter a field where the case needs it. They cover a binary
 * definition, a static one, and the error given when the details are absent.
 */
#include "reconciler/discovery/placeholder_service.h"

#include <gtest/gtest.h>

#include "reconciler/discovery/instance_discovery.h"
#include "reconciler/records/test_markers.h"

namespace corvane {
namespace {

// The byte 0xFF is never valid UTF-8, so the rebuilt path ends in EF BF BD, the encoding of
// U+FFFD. The source "recovered" is chosen by marker_to_instance, since placeholder_service takes
// it from its caller.
TEST(MarkerToInstanceTest, BinaryMarkerRebuildsTheRecordedProgram) {
  InstanceMarker marker = testing::binary_marker("web");
  marker.process->binary_path = std::string("/c/bin/web-\xff");
  auto instance = InstanceDiscovery::marker_to_instance(marker);
  ASSERT_TRUE(instance);
  const Service& s = instance->service;
  EXPECT_EQ(s.name, "web");
  EXPECT_EQ(s.label, "web");
  EXPECT_EQ(s.source, "recovered");
  EXPECT_EQ(s.description, std::nullopt);
  EXPECT_EQ(s.shutdown_timeout, "5s");
  EXPECT_TRUE(s.depends_on.empty());
  EXPECT_EQ(s.variants, std::nullopt);
  EXPECT_EQ(s.health_check, HealthCheckConfig::defaults());
  EXPECT_EQ(s.restart, RestartConfig::defaults());
  const auto* binary = s.config.binary();
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(binary->port, 8080);
  EXPECT_EQ(binary->binary, "/c/bin/web-\xef\xbf\xbd");
  EXPECT_EQ(binary->env, (std::map<std::string, std::string>{{"LOG_LEVEL", "info"}}));
  EXPECT_EQ(binary->args, std::vector<std::string>{"--verbose"});
  EXPECT_EQ(instance->status, ServiceStatus::from_marker(marker));  // unchanged, schedule included
}

// The last check calls placeholder_service directly: an empty source stays empty, with no default
// put in its place.
TEST(MarkerToInstanceTest, StaticMarkerGetsTheDefaultIndexAndNoSinglePageMode) {
  auto instance = InstanceDiscovery::marker_to_instance(testing::static_marker("site"));
  ASSERT_TRUE(instance);
  const auto* config = instance->service.config.static_config();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->port, 3000);
  EXPECT_EQ(config->root_path, "dist");
  EXPECT_EQ(config->index_file, "index.html");
  EXPECT_FALSE(config->spa_mode);
  EXPECT_TRUE(config->runtime_config.empty());
  EXPECT_EQ(placeholder_service(testing::static_marker("site"), "").source, "");
}

// placeholder_service dereferences static_info without a check, so marker_to_instance has to
// return this error before reaching it.
TEST(MarkerToInstanceTest, MarkerWithoutDetailsIsAnError) {
  InstanceMarker marker = testing::static_marker("site");
  marker.static_info.reset();
  auto instance = InstanceDiscovery::marker_to_instance(marker);
  ASSERT_FALSE(instance);
  EXPECT_EQ(instance.error().to_string(), "Service 'site' error: Static service missing static info");
}

}  // namespace
}  // namespace corvane
