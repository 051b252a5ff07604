#include "manifest/template/template_vars.h"

#include <gtest/gtest.h>

#include "manifest/template/renderer.h"

namespace corvane {
namespace {

ManifestVars sample_vars() {
  return ManifestVars{
      HostVars{"darwin", "arm64", "192.168.1.20", "/Users/o'neil", "0b5c6a1e-9f3d-4c2a-8e7b-1d2f3a4b5c6d"},
      OrchestratorVars{"0.1.0", "/var/lib/x", "/var/cache/x"},
      "2026.1",
  };
}

std::string render(const TemplateContext& context, std::string_view text) {
  auto r = render_template_text(text, context);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or("<error>");
}

TEST(TemplateVarsTest, ServiceContextHoldsTheThirteenNames) {
  const TemplateContext c = service_template_context(sample_vars(), "api", 8080);
  EXPECT_EQ(c.size(), 13u);
  struct Case {
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      {"{{HostPlatform}}", "darwin"},
      {"{{HostArch}}", "arm64"},
      {"{{HostLanIp}}", "192.168.1.20"},
      {"{{HostHomeDir}}", "/Users/o&#x27;neil"},
      {"{{{HostHomeDir}}}", "/Users/o'neil"},
      {"{{HostTransientSecret}}", "0b5c6a1e-9f3d-4c2a-8e7b-1d2f3a4b5c6d"},
      {"{{OrchestratorVersion}}", "0.1.0"},
      {"{{OrchestratorDataDir}}", "/var/lib/x"},
      {"{{OrchestratorCacheDir}}", "/var/cache/x"},
      {"{{ManifestVersion}}", "2026.1"},
      {"{{ServiceName}}", "api"},
      {"{{ServicePort}}", "8080"},
      {"{{ServiceDataDir}}", "/var/lib/x/services/api"},
      {"{{ServiceCacheDir}}", "/var/cache/x/services/api"},
  };
  for (const auto& k : cases) EXPECT_EQ(render(c, k.text), k.out) << k.text;
}

TEST(TemplateVarsTest, PortZeroAndPathJoins) {
  ManifestVars vars = sample_vars();
  vars.orchestrator.data_dir = "/var/lib/x/";  // a trailing separator adds no second one
  const TemplateContext c = service_template_context(vars, "worker", 0);
  EXPECT_EQ(render(c, "--port={{ServicePort}}"), "--port=0");  // the template's own "=" stays
  EXPECT_EQ(render(c, "{{ServiceDataDir}}"), "/var/lib/x/services/worker");
}

TEST(TemplateVarsTest, PathsBecomeTextLossily) {
  EXPECT_EQ(path_text("/data/caf\xC3\xA9"), "/data/caf\u00e9");
  EXPECT_EQ(path_text("/data/bad\xFF"), "/data/bad\uFFFD");
  ManifestVars vars = sample_vars();
  vars.orchestrator.cache_dir = "/cache\xFE";
  const TemplateContext c = service_template_context(vars, "api", 1);
  EXPECT_EQ(render(c, "{{ServiceCacheDir}}"), "/cache\uFFFD/services/api");
}

}  // namespace
}  // namespace corvane
