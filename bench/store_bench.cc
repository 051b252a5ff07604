// Loading every marker of 1,000 services: a scan of the services directory (no marker cache),
// and a full load answered from the marker cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "reconciler/records/instance_marker.h"
#include "reconciler/store/instance_store.h"
#include "util/log.h"
#include "util/time.h"

namespace {

namespace fs = std::filesystem;
using corvane::InstanceMarker;
using corvane::InstanceStore;

// Sets both how many markers the fixture saves and the count each disk load is checked against, so
// the two can't drift apart.
constexpr int kServices = 1000;

// Builds a filled-in marker without starting a process. The index keeps name, pid and port
// distinct: i = 999 gives service-999, pid 10999 and port 20999. The port is narrowed to 16 bits,
// so i must stay at or below 45535.
InstanceMarker marker(int i) {
  InstanceMarker m;
  m.service_name = "service-" + std::to_string(i);
  m.service_type = "binary";
  m.service_runtime_hash = std::string(64, 'a');
  corvane::ProcessInfo p;
  p.pid = 10000 + i;
  p.port = static_cast<std::uint16_t>(20000 + i);
  p.binary_path = "/data/cache/services/" + m.service_name + "/0011223344556677/extracted/bin/server";
  p.env = {{"LOG_LEVEL", "info"}, {"PORT", std::to_string(20000 + i)}, {"DATABASE_URL", "postgres://db/app"}};
  p.args = {"--port", std::to_string(20000 + i), "--verbose"};
  p.started_at = corvane::now_utc();
  p.stdout_path = "/data/services/" + m.service_name + "/stdout.log";
  p.stderr_path = "/data/services/" + m.service_name + "/stderr.log";
  m.process = p;
  m.created_at = m.updated_at = corvane::now_utc();
  return m;
}

// One data directory with 1,000 saved markers, made once for all benchmarks.
struct Fixture {
  Fixture() {
    corvane::log::set_min_level(corvane::log::Level::Warn);  // measure the store, not the log sink
    std::string tmpl = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    dir = ::mkdtemp(tmpl.data());
    store = InstanceStore::create(dir).value();
    // value() throws on a failed save, so no benchmark runs over a partly filled directory.
    for (int i = 0; i < kServices; ++i) (void)store->save(marker(i)).value();
  }
  ~Fixture() { fs::remove_all(dir); }
  fs::path dir;
  std::shared_ptr<InstanceStore> store;
};

// Built on the first call, which each benchmark makes before its timed loop, and destroyed at
// normal exit, when the directory is removed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LoadAllFromDisk(benchmark::State& state) {
  auto& store = *fixture().store;
  for (auto _ : state) {
    auto map = store.load_all_internal(false).value();
    if (map->size() != kServices) state.SkipWithError("markers lost");
    benchmark::DoNotOptimize(map);
  }
  // Reports markers per second: 10 iterations count as 10,000 items.
  state.SetItemsProcessed(state.iterations() * kServices);
}
BENCHMARK(BM_LoadAllFromDisk)->Unit(benchmark::kMillisecond);

// The uncached load comes before the loop, so its scan isn't timed.
void BM_LoadAllFromCache(benchmark::State& state) {
  auto& store = *fixture().store;
  (void)store.load_all_internal(false).value();
  for (auto _ : state) {
    auto map = store.load_all_internal(true).value();
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_LoadAllFromCache)->Unit(benchmark::kNanosecond);

// Saves service-0 again, a name the fixture already stored, so no service is added to the shared
// directory.
void BM_SaveOne(benchmark::State& state) {
  auto& store = *fixture().store;
  const InstanceMarker m = marker(0);
  for (auto _ : state) (void)store.save(m).value();
}
BENCHMARK(BM_SaveOne)->Unit(benchmark::kMicrosecond);

}  // namespace
