// The manifest pipeline on a 1,000-service manifest, in both text flavours: read and validate
// (Manifest::from_string), resolve for the host, render the templates, and hash every service. The
// orchestrator runs this whenever a manifest is set; the reconciler hashes on every pass.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "manifest/document/reader.h"
#include "manifest/manifest.h"

namespace corvane {
namespace {

constexpr int kServices = 1000;

std::string key(int i) { return std::string("svc-").append(std::to_string(i)); }

// The value of one service in JSON: every fourth is static; binary ones carry templates in env and
// args, platform variants, and a dependency on the service before them.
std::string service_value(int i) {
  const std::string deps = i == 0 ? "[]" : "[\"" + key(i - 1) + "\"]";
  if (i % 4 == 3) {
    return R"({"label":"","source":"https://{{HostLanIp}}/web-)" + std::to_string(i) +
           R"(.tar.gz","type":"static","port":)" + std::to_string(20000 + i) +
           R"(,"spa_mode":true,"runtime_config":{"API_URL":"http://{{HostLanIp}}:{{ServicePort}}/api","MODE":"prod"},)"
           R"("depends_on":)" +
           deps + "}";
  }
  return R"({"label":"","description":"service number )" + std::to_string(i) +
         R"(","source":"https://releases.example.test/app-)" + std::to_string(i) +
         R"(.tar.gz","type":"binary","port":)" + std::to_string(10000 + i) +
         R"(,"binary":"bin/app","env":{"DATA_DIR":"{{ServiceDataDir}}","HOME":"{{{HostHomeDir}}}","LOG_LEVEL":"info",)"
         R"("SECRET":"{{HostTransientSecret}}"},"args":["--port","{{ServicePort}}","--name","{{ServiceName}}"],)"
         R"("health_check":{"method":"http","endpoint":"/health","interval":"5s"},"restart":{"mode":"always"},)"
         R"("variants":{"linux-amd64":{"binary":"bin/app-linux","type":"binary","port":)" +
         std::to_string(10000 + i) +
         R"(,"env":{"DATA_DIR":"{{ServiceDataDir}}"},"args":["--port","{{ServicePort}}"]},"darwin":{"source":"mac.zip"}},)"
         R"("depends_on":)" +
         deps + "}";
}

std::string json_manifest() {
  std::string out = R"({"version":"2026.12","services":{)";
  for (int i = 0; i < kServices; ++i) {
    if (i != 0) out += ",";
    out.append("\"").append(key(i)).append("\":").append(service_value(i));
  }
  return out + "}}";
}

// The same manifest as YAML: a block mapping of services, each value in flow style on one line.
std::string yaml_manifest() {
  std::string out = "version: '2026.12'\nservices:\n";
  for (int i = 0; i < kServices; ++i) {
    // Flow mappings inside a block mapping: YAML syntax, read by the YAML reader only.
    out.append("  '").append(key(i)).append("': ").append(service_value(i)).append("\n");
  }
  return out;
}

const HostVars kHost{"linux", "amd64", "192.168.1.20", "/home/user", "0b5c6a1e-9f3d-4c2a-8e7b-1d2f3a4b5c6d"};
const OrchestratorVars kOrchestrator{"0.1.0", "/home/user/.local/share/corvane", "/home/user/.cache/corvane"};

void run_pipeline(benchmark::State& state, const std::string& text) {
  const Platform platform = Platform::detect();
  std::size_t hashed = 0;
  for (auto _ : state) {
    auto manifest = Manifest::from_string(text);
    if (!manifest) {
      state.SkipWithError(manifest.error().to_string().c_str());
      return;
    }
    if (!manifest->resolve(platform) || !manifest->render_with(kHost, kOrchestrator)) {
      state.SkipWithError("pipeline failed");
      return;
    }
    for (const auto& [name, service] : manifest->services) {
      hashed += service.calculate_runtime_hash().size() + service.calculate_source_hash().size();
    }
    benchmark::DoNotOptimize(hashed);
  }
  state.SetItemsProcessed(state.iterations() * kServices);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_PipelineJson(benchmark::State& state) { run_pipeline(state, json_manifest()); }
void BM_PipelineYaml(benchmark::State& state) { run_pipeline(state, yaml_manifest()); }
BENCHMARK(BM_PipelineJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineYaml)->Unit(benchmark::kMillisecond);

// The stages one by one, to see where the time of the pipeline goes.
void BM_FromStringJson(benchmark::State& state) {
  const std::string text = json_manifest();
  for (auto _ : state) benchmark::DoNotOptimize(Manifest::from_string(text));
}
void BM_FromStringYaml(benchmark::State& state) {
  const std::string text = yaml_manifest();
  for (auto _ : state) benchmark::DoNotOptimize(Manifest::from_string(text));
}
BENCHMARK(BM_FromStringJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromStringYaml)->Unit(benchmark::kMillisecond);

// The document tree alone, without the records.
void BM_DocumentTreeJson(benchmark::State& state) {
  const std::string text = json_manifest();
  for (auto _ : state) benchmark::DoNotOptimize(doc::read_json(text));
}
void BM_DocumentTreeYaml(benchmark::State& state) {
  const std::string text = yaml_manifest();
  for (auto _ : state) benchmark::DoNotOptimize(doc::read_yaml(text));
}
BENCHMARK(BM_DocumentTreeJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentTreeYaml)->Unit(benchmark::kMillisecond);

// A 10 MiB text of `[` (the largest file or URL body that is read), refused as too deep: the whole
// road a file takes (JSON, then YAML). The counter peak_rss_mib is the process's peak resident
// size after the runs; run this benchmark alone (--benchmark_filter) for it to mean anything.
void BM_FromStringTooDeep(benchmark::State& state) {
  const std::string text(std::size_t{10} << 20, '[');
  for (auto _ : state) benchmark::DoNotOptimize(Manifest::from_string(text));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FromStringTooDeep)->Unit(benchmark::kMillisecond);

Manifest read_once() { return Manifest::from_string(json_manifest()).value(); }

void BM_Validate(benchmark::State& state) {
  const Manifest m = read_once();
  for (auto _ : state) benchmark::DoNotOptimize(m.validate());
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMicrosecond);

// Resolution and rendering work on a copy, as the pipeline does; the copy alone is the baseline.
void BM_Copy(benchmark::State& state) {
  const Manifest m = read_once();
  for (auto _ : state) {
    Manifest copy = m;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMicrosecond);

void BM_Resolve(benchmark::State& state) {
  const Manifest m = read_once();
  const Platform platform = Platform::detect();
  for (auto _ : state) {
    Manifest copy = m;
    benchmark::DoNotOptimize(copy.resolve(platform));
  }
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state) {
  Manifest m = read_once();
  (void)m.resolve(Platform::detect());
  for (auto _ : state) {
    Manifest copy = m;
    benchmark::DoNotOptimize(copy.render_with(kHost, kOrchestrator));
  }
}
BENCHMARK(BM_Render)->Unit(benchmark::kMicrosecond);

void BM_Hashes(benchmark::State& state) {
  Manifest m = read_once();
  (void)m.resolve(Platform::detect());
  (void)m.render_with(kHost, kOrchestrator);
  for (auto _ : state) {
    for (const auto& [name, service] : m.services) {
      benchmark::DoNotOptimize(service.calculate_runtime_hash());
      benchmark::DoNotOptimize(service.calculate_source_hash());
    }
  }
}
BENCHMARK(BM_Hashes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
