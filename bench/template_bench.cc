// Rendering cost of typical manifest fields: the renderer runs once per field of every service each
// time a manifest is applied.
#include <benchmark/benchmark.h>

#include <string>

#include "manifest/template/renderer.h"
#include "manifest/template/template_vars.h"

namespace corvane {
namespace {

TemplateContext sample_context() {
  ManifestVars vars{HostVars{"linux", "amd64", "192.168.1.20", "/home/user", "0b5c6a1e-9f3d-4c2a-8e7b-1d2f3a4b5c6d"},
                    OrchestratorVars{"0.1.0", "/home/user/.local/share/corvane", "/home/user/.cache/corvane"},
                    "2026.1"};
  return service_template_context(vars, "api", 8080);
}

void BM_RenderPlainText(benchmark::State& state) {
  const TemplateContext context = sample_context();
  const std::string text = "https://releases.example.test/api/v1.2.3/api-linux-amd64.tar.gz";
  for (auto _ : state) benchmark::DoNotOptimize(render_template_text(text, context));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RenderPlainText);

void BM_RenderTypicalField(benchmark::State& state) {
  const TemplateContext context = sample_context();
  const std::string text = "http://{{HostLanIp}}:{{ServicePort}}/files?dir={{ServiceDataDir}}&v={{ManifestVersion}}";
  for (auto _ : state) benchmark::DoNotOptimize(render_template_text(text, context));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RenderTypicalField);

// A long value with many tags, to show that the cost grows with the length of the text.
void BM_RenderManyTags(benchmark::State& state) {
  const TemplateContext context = sample_context();
  std::string text;
  for (int i = 0; i < state.range(0); ++i) text += "--dir={{{ServiceDataDir}}} --ip={{HostLanIp}} ";
  for (auto _ : state) benchmark::DoNotOptimize(render_template_text(text, context));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RenderManyTags)->Range(8, 4096);

// One service's context is built afresh for every service.
void BM_BuildServiceContext(benchmark::State& state) {
  ManifestVars vars{HostVars{"linux", "amd64", "192.168.1.20", "/home/user", "secret"},
                    OrchestratorVars{"0.1.0", "/data", "/cache"}, "1"};
  for (auto _ : state) benchmark::DoNotOptimize(service_template_context(vars, "api", 8080));
}
BENCHMARK(BM_BuildServiceContext);

}  // namespace
}  // namespace corvane
