/*
 * Checks which texts of a service are rendered as templates, what the variables become, and how
 * failures and size caps are reported. The table test sends a service text through reading,
 * rendering and writing, then compares it with an expected text treated the same way, or with the
 * start of an error. The later tests call the renderers directly, because they need to look at
 * single fields after a success or at what a failed run leaves behind. Fixed host and orchestrator
 * values keep the expected texts constant.
 */
#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "manifest/manifest_test_util.h"
#include "manifest/service_overrides.h"

namespace corvane {
namespace {

using testing_util::json_text;
using testing_util::outcome;
using testing_util::read_service_text;

// The initializers are positional, so their order has to follow the struct's members. Only the
// home directory varies, which the escaping test uses to bring in special characters.
HostVars host(std::string home = "/home/o") {
  return HostVars{"darwin", "arm64", "192.168.1.20", std::move(home), "11111111-2222-4333-8444-555555555555"};
}
// Service directories derive from the two paths: the data path and the name `api` give
// `/var/lib/x/services/api`.
OrchestratorVars orchestrator() { return OrchestratorVars{"0.9.0", "/var/lib/x", "/var/cache/x"}; }
ManifestVars vars(std::string home = "/home/o") {
  return ManifestVars{host(std::move(home)), orchestrator(), "2026.1"};
}

// The service of `text` with name "api" rendered: its written JSON, or the full error text.
std::string rendered(const std::string& text, const ManifestVars& v = vars()) {
  // A lone service has no manifest key to take its name from, so the name is set by hand before
  // rendering; `{{ServiceName}}` and the service directories depend on it.
  Service s = read_service_text(text);
  s.name = "api";
  RenderBudget budget;
  auto ok = s.render_with(v, budget);
  return ok ? json_text(s) : outcome(ok);
}

// `env` and `args` are raw JSON, while `source` is put between quotes without escaping. `extra`
// lands between two members, so it must start with a comma, as in `,"port":7000`.
std::string binary(const std::string& source, const std::string& env, const std::string& args,
                   const std::string& extra = "") {
  return R"({"label":"","source":")" + source + R"(","type":"binary")" + extra + R"(,"env":)" + env + R"(,"args":)" +
         args + "}";
}

TEST(ServiceRenderTest, RenderedFieldsAndValues) {
  struct Case {
    std::string text;
    std::string expected;  // the rendered service as a service text, or the start of the error text
  };
  // The port shows both outcomes: a binary service without one renders `{{ServicePort}}` as 0, and
  // the static service renders its own 3000. Label, root path, index file, program and health
  // check endpoint keep their braces, since only source, env or runtime_config values and args are
  // rendered.
  const Case cases[] = {
      // No braces: unchanged.
      {binary("https://x/a.zip", R"({"A":"1"})", R"(["--x"])"),
       binary("https://x/a.zip", R"({"A":"1"})", R"(["--x"])")},
      {binary("http://{{HostLanIp}}:{{ServicePort}}/a.zip", "{}", R"(["{{ServicePort}}"])"),
       binary("http://192.168.1.20:0/a.zip", "{}", R"(["0"])")},
      {binary(
           "s",
           R"({"D":"{{ServiceDataDir}}","C":"{{ServiceCacheDir}}","V":"{{ManifestVersion}}/{{OrchestratorVersion}}"})",
           R"(["{{ServiceName}}","{{HostPlatform}}-{{HostArch}}","{{HostTransientSecret}}","{{OrchestratorDataDir}}"])",
           R"(,"port":7000)"),
       binary("s", R"({"C":"/var/cache/x/services/api","D":"/var/lib/x/services/api","V":"2026.1/0.9.0"})",
              R"(["api","darwin-arm64","11111111-2222-4333-8444-555555555555","/var/lib/x"])", R"(,"port":7000)")},
      // Missing names, wrong case included, render as empty text.
      {binary("a{{NoSuchName}}b{{hostlanip}}c", "{}", "[]"), binary("abc", "{}", "[]")},
      // Other fields, and the keys of env, stay as written.
      {binary("s", R"({"{{HostArch}}":"v"})", "[]",
              R"(,"binary":"{{HostArch}}","health_check":{"method":"http","endpoint":"/{{HostArch}}"})"),
       binary("s", R"({"{{HostArch}}":"v"})", "[]",
              R"(,"binary":"{{HostArch}}","health_check":{"method":"http","endpoint":"/{{HostArch}}"})")},
      {R"({"label":"{{HostArch}}","source":"{{ServicePort}}","type":"static","port":3000,"root_path":"/{{HostArch}}",)"
       R"("index_file":"{{HostArch}}","runtime_config":{"API":"http://{{HostLanIp}}:{{ServicePort}}"}})",
       R"({"label":"{{HostArch}}","source":"3000","type":"static","port":3000,"root_path":"/{{HostArch}}",)"
       R"("index_file":"{{HostArch}}","runtime_config":{"API":"http://192.168.1.20:3000"}})"},
      // Failures name the place; the first one stops.
      {binary("s", "{}", R"(["a","b","{{x"])"), "Template error: Failed to render args[2]: "},
      {binary("s", R"({"LOG_DIR":"{{#if x}}"})", "[]"), "Template error: Failed to render env.LOG_DIR: "},
      {R"({"label":"","source":"s","type":"static","port":1,"runtime_config":{"API_URL":"{{ HostLanIp"}})",
       "Template error: Failed to render runtime_config.API_URL: "},
      {binary("{{bad x}}", "{}", "[]"), "Template error: Failed to render source: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string got = rendered(c.text);
    // Written JSON starts with a brace, so this prefix is enough to tell an error row from a
    // rendered one.
    if (c.expected.rfind("Template error: ", 0) == 0) {
      // The renderer's own text follows the place.
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
      // Equal length would mean that the place is named but no reason follows it.
      EXPECT_GT(got.size(), c.expected.size());
      continue;
    }
    // The expected text goes through the same reader and writer, so defaults that it leaves out
    // appear on both sides.
    Service s = read_service_text(c.expected);
    s.name = "api";
    EXPECT_EQ(got, json_text(s));
  }
}

TEST(ServiceRenderTest, EscapingAndNoSecondPass) {
  const std::string text =
      binary("s", R"({"E":"{{HostHomeDir}}","R":"{{{HostHomeDir}}}","A":"{{& HostHomeDir}}"})", "[]");
  Service s = read_service_text(text);
  s.name = "api";
  RenderBudget budget;
  // The home value holds each character whose escaping is checked. Double braces turn `&` into
  // `&amp;` and `=` into `&#x3D;`; triple braces and the `&` form insert the value unchanged.
  ASSERT_TRUE(s.render_with(vars("/Users/a&b=c<d>\"e'f`g"), budget));
  const auto& env = s.config.binary()->env;
  EXPECT_EQ(env.at("E"), "/Users/a&amp;b&#x3D;c&lt;d&gt;&quot;e&#x27;f&#x60;g");
  EXPECT_EQ(env.at("R"), "/Users/a&b=c<d>\"e'f`g");
  EXPECT_EQ(env.at("A"), "/Users/a&b=c<d>\"e'f`g");

  // A value that itself holds braces is inserted as text, not rendered again.
  Service twice = read_service_text(text);
  twice.name = "api";
  ASSERT_TRUE(twice.render_with(vars("{{HostLanIp}}"), budget));
  EXPECT_EQ(twice.config.binary()->env.at("R"), "{{HostLanIp}}");
}

// Rendering works in place without rollback, so after a failure the manifest is part rendered: `a`
// completely, `b` up to its bad argument, `c` not at all.
TEST(ServiceRenderTest, ManifestStopsAtTheFirstFailingServiceAndRendersOverrides) {
  Manifest m = testing_util::read_manifest_text(R"({"version":"3.1","services":{
      "a":{"name":"a","label":"","source":"{{ManifestVersion}}","type":"binary"},
      "b":{"name":"b","label":"","source":"{{ManifestVersion}}","type":"binary","args":["{{ServiceName}}","{{/x}}","{{ServiceName}}"]},
      "c":{"name":"c","label":"","source":"{{ManifestVersion}}","type":"binary"}}})");
  auto overrides = read_service_overrides_json(R"({"a":{"env":{"HOME":"{{ServiceDataDir}}"}}})");
  ASSERT_TRUE(overrides);
  // Overrides have to go in before rendering, or the `{{ServiceDataDir}}` they carry would stay as
  // text.
  m.override_with(*overrides);
  EXPECT_EQ(outcome(m.render_with(host(), orchestrator())).rfind("Template error: Failed to render args[1]: ", 0), 0u);
  EXPECT_EQ(m.services.at("a").source, "3.1");
  EXPECT_EQ(m.services.at("a").config.binary()->env.at("HOME"), "/var/lib/x/services/a");
  EXPECT_EQ(m.services.at("b").source, "3.1");
  // The argument before the bad one is rendered, the bad one keeps its text and the one after it
  // is not reached.
  EXPECT_EQ(m.services.at("b").config.binary()->args, (std::vector<std::string>{"b", "{{/x}}", "{{ServiceName}}"}));
  EXPECT_EQ(m.services.at("c").source, "{{ManifestVersion}}");
  EXPECT_EQ(m.version, "3.1");
}

// One large value used many times must not build its whole product: each field and the manifest as
// a whole have a cap, and the error names the field.
TEST(ServiceRenderTest, RenderedSizeIsCappedPerFieldAndPerManifest) {
  std::string uses;
  // Each use is 19 bytes, so the template itself stays under 1 MiB, while its full product with a
  // 1 MiB version would be close to 49 GiB.
  for (int k = 0; k < 50'000; ++k) uses += "{{ManifestVersion}}";
  Manifest big = testing_util::read_manifest_text(R"({"version":"v","services":{"a":{"name":"a","label":"",)"
                                                  R"("source":"s","type":"binary","env":{"HUGE":")" +
                                                  uses + R"("}}}})");
  // The version is enlarged after reading, so the manifest text stays small.
  big.version = std::string(std::size_t{1} << 20, 'x');
  EXPECT_EQ(outcome(big.render_with(host(), orchestrator())),
            "Template error: Failed to render env.HUGE: rendered text is longer than 16777216 bytes");

  // Fifteen uses of a 1 MiB version fit in a field; the fifth such service passes the manifest's cap.
  std::string services;
  // Each service renders to 15 MiB, below the field cap of 16 MiB. Four of them make 60 MiB and
  // the fifth would make 75, above the manifest cap of 64 MiB.
  for (char name = 'a'; name <= 'e'; ++name) {
    if (name != 'a') services += ",";
    services +=
        std::string(R"(")") + name + R"(":{"name":")" + name + R"(","label":"","source":"s","type":"binary",)" +
        R"("args":["{{ManifestVersion}}{{ManifestVersion}}{{ManifestVersion}}{{ManifestVersion}}{{ManifestVersion}})" +
        R"({{ManifestVersion}}{{ManifestVersion}}{{ManifestVersion}}{{ManifestVersion}}{{ManifestVersion}})" +
        R"({{ManifestVersion}}{{ManifestVersion}}{{ManifestVersion}}{{ManifestVersion}}{{ManifestVersion}}"]})";
  }
  Manifest many = testing_util::read_manifest_text(R"({"version":"v","services":{)" + services + "}}");
  many.version = std::string(std::size_t{1} << 20, 'x');
  EXPECT_EQ(outcome(many.render_with(host(), orchestrator())),
            "Template error: Failed to render args[0]: the rendered manifest is longer than 67108864 bytes");
  // The fourth service is complete, which shows that the cap struck at the fifth and not earlier.
  EXPECT_EQ(many.services.at("d").config.binary()->args.at(0).size(), std::size_t{15} << 20);
}

}  // namespace
}  // namespace corvane
