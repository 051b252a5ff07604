// Service overrides: stored, re-applied while the loop runs, and kept across a restart of the
// orchestrator.
#include "orchestrator/overrides.h"

#include <gtest/gtest.h>

#include "orchestrator/orchestrator_fixture.h"

namespace corvane::testing_util {
namespace {

using Overrides = OrchestratorFixture;

ServiceOverrides env_override(const std::string& service, const std::string& key, const std::string& value) {
  ServiceOverrides overrides;
  overrides.services[service].env[key] = value;
  return overrides;
}

std::map<std::string, std::string> running_env(const Orchestrator& o, const std::string& service) {
  return o.reconciler().manifest()->services.at(service).config.binary()->env;
}

TEST_F(Overrides, NoOverridesStoredReadsAsNothing) {
  auto read = orchestrator().get_service_overrides();
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

TEST_F(Overrides, WhileStoppedOverridesAreOnlyStored) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.set_service_overrides(env_override("api", "MODE", "x"))));  // no history yet
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", binary_service("api")))));
  EXPECT_EQ(running_env(o, "api").at("MODE"), "x");  // the next manifest takes them

  const std::size_t before = o.store()->list_manifests().value().size();
  const auto applied_at = o.store()->get_latest_manifest().value()->applied_at;
  ASSERT_TRUE(run(o.set_service_overrides(env_override("api", "MODE", "y"))));
  EXPECT_EQ(running_env(o, "api").at("MODE"), "x");
  EXPECT_EQ(o.store()->get_latest_manifest().value()->applied_at, applied_at);
  EXPECT_EQ(o.store()->list_manifests().value().size(), before);
  EXPECT_EQ(o.get_service_overrides().value(), env_override("api", "MODE", "y"));
}

TEST_F(Overrides, WhileRunningOverridesAreAppliedAndClearedAtOnce) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", binary_service("api", R"({"MODE":"base"})")))));
  ASSERT_TRUE(run(o.start()));
  ASSERT_TRUE(run(o.set_service_overrides(env_override("api", "MODE", "over"))));
  EXPECT_EQ(running_env(o, "api").at("MODE"), "over");
  // The history keeps the manifest as declared: overrides are applied on every intake.
  EXPECT_EQ(o.store()->get_latest_manifest().value()->services.at("api").config.binary()->env.at("MODE"), "base");
  ASSERT_TRUE(run(o.clear_service_overrides()));
  EXPECT_EQ(running_env(o, "api").at("MODE"), "base");
  EXPECT_FALSE(o.get_service_overrides().value());
}

// A change while the loop runs renders the newest manifest once: the rendering that checked the
// new overrides is the one that runs (one look for the LAN IP, whose answer it holds).
TEST_F(Overrides, AChangeWhileRunningRendersTheManifestOnce) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", binary_service("api", R"({"MODE":"base","IP":"{{HostLanIp}}"})")))));
  ASSERT_TRUE(run(o.start()));
  const int looks = lan_ip_->calls();
  lan_ip_->set("192.0.2.8");
  ASSERT_TRUE(run(o.set_service_overrides(env_override("api", "MODE", "over"))));
  EXPECT_EQ(lan_ip_->calls() - looks, 1);
  EXPECT_EQ(running_env(o, "api").at("MODE"), "over");
  EXPECT_EQ(running_env(o, "api").at("IP"), "192.0.2.8");
}

TEST_F(Overrides, OverridesSurviveARestartOfTheOrchestrator) {
  {
    Orchestrator first = build(config()).value();
    ASSERT_TRUE(run(first.set_manifest(manifest_of("1", binary_service("api", R"({"MODE":"base"})")))));
    ASSERT_TRUE(run(first.start()));
    ASSERT_TRUE(run(first.set_service_overrides(env_override("api", "MODE", "over"))));
    ASSERT_TRUE(run(first.stop()));
    forget(first);
  }
  Orchestrator second = build(config()).value();
  EXPECT_FALSE(second.reconciler().manifest());
  ASSERT_TRUE(run(second.start()));
  ASSERT_TRUE(second.reconciler().manifest());
  EXPECT_EQ(running_env(second, "api").at("MODE"), "over");
  EXPECT_EQ(second.get_service_overrides().value(), env_override("api", "MODE", "over"));
}

}  // namespace
}  // namespace corvane::testing_util
