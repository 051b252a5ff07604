// The JSON of the API's largest answers and bodies: service overrides and manifests of many
// entries, written (GET /api/services/overrides, every manifest answer) and read (the POST bodies).
// Each should take time in proportion to its size: compare the time per entry across the sizes.
#include <benchmark/benchmark.h>

#include <string>

#include "manifest/manifest.h"
#include "manifest/service_overrides.h"

namespace corvane {
namespace {

// Keys run from "service-0" upwards without repeats, so the result holds exactly `entries`
// overrides, each with one variable and one argument. PORT is text here, so it needs no wrapping:
// entry 79999 gets "89999".
ServiceOverrides overrides_of(int entries) {
  ServiceOverrides out;
  for (int i = 0; i < entries; ++i) {
    ServiceOverride& o = out.services["service-" + std::to_string(i)];
    o.env["PORT"] = std::to_string(10000 + i);
    o.args = {"--verbose"};
  }
  return out;
}

Manifest manifest_of(int services) {
  Manifest m{.version = "1"};
  for (int i = 0; i < services; ++i) {
    const std::string key = "service-" + std::to_string(i);
    Service& s = m.services[key];
    s.name = key;
    s.source = "https://releases.example.test/" + key + ".tar.gz";
    // The remainder keeps ports within 10000 to 59999, which fits 16 bits. Service 50000 gets port
    // 10000 again, so the 80000-service manifest repeats ports; without it, service 79999 would
    // reach 89999 and the cast would cut it.
    s.config.shape = ServiceConfig::Binary{
        static_cast<std::uint16_t>(10000 + i % 50000), "bin/app", {{"MODE", "prod"}}, {"--port", "{{ServicePort}}"}};
  }
  return m;
}

void WriteOverrides(benchmark::State& state) {
  // Built before the loop, so that only the writing is timed.
  const ServiceOverrides overrides = overrides_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(to_json_text(overrides));
  // Counts entries, not runs, so the reported rate stays level across sizes while the cost is
  // linear.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Linear work takes about 10 and then 8 times longer from size to size; quadratic work would take
// about 100 and 64 times.
BENCHMARK(WriteOverrides)->Arg(1000)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

void ReadOverrides(benchmark::State& state) {
  // The input comes from the writer, so a change to its output also changes what this benchmark
  // reads.
  const std::string text = to_json_text(overrides_of(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(read_service_overrides_json(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadOverrides)->Arg(1000)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

void WriteManifest(benchmark::State& state) {
  const Manifest manifest = manifest_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(to_json_text(manifest));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(WriteManifest)->Arg(1000)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

void ReadManifest(benchmark::State& state) {
  const std::string text = to_json_text(manifest_of(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(read_manifest_json(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadManifest)->Arg(1000)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
