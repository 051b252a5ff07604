// The reconcile pass and the loop's recovery time.
//
// BM_Pass/N: one Reconciler::reconcile over N running binary services (each a sleeping process
// started by the pass itself, with its log relay), healthy and with no check due, so every step
// decides Nothing. Process CPU and wall time per pass.
//
// BM_KillToAnswer: the loop runs at reconcile_interval "250ms" with one service listening on a port
// (python3's HTTP server); each of 20 rounds SIGKILLs its process group and measures until a TCP
// connect to the port succeeds again through a new process. Reports p50 and p95 in ms.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reconciler/loop/reconciler.h"
#include "util/async/async_test_util.h"
#include "util/async/runtime.h"
#include "util/log.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using namespace std::chrono_literals;

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool answers(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

struct Bench {
  explicit Bench(std::string interval) : runtime(async::Runtime::Options{2, 4}) {
    log::set_min_level(log::Level::Warn);
    std::string tmpl = (fs::temp_directory_path() / "corvane-reconcile-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    ReconcilerConfig config{std::move(interval), dir / "data", dir / "cache", 3, "30s"};
    ControllerContext context{.io = runtime.executor(), .blocking = runtime.blocking()};
    reconciler.emplace(run(Reconciler::with_config(std::move(config), std::move(context))).value());
  }
  ~Bench() {
    run(reconciler->stop());
    fs::remove_all(dir);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return async::testing::block_on(runtime.executor(), std::move(task));
  }

  // A binary service running `script` from an unpacked tree (no download).
  Service service(const std::string& name, const std::string& script, std::optional<std::uint16_t> port) {
    Service s;
    s.name = name;
    s.source = "http://127.0.0.1:9/" + name + ".tar.gz";
    s.shutdown_timeout = "2s";
    s.health_check.delay = "1h";
    s.config = ServiceConfig{ServiceConfig::Binary{port, "run.sh", {}, {}}};
    const fs::path tree = dir / "cache" / "services" / name / s.calculate_source_hash() / "extracted";
    fs::create_directories(tree);
    std::ofstream(tree / "run.sh") << "#!/bin/sh\n" << script << "\n";
    fs::permissions(tree / "run.sh", fs::perms::owner_all);
    return s;
  }
  void set(std::vector<Service> services) {
    auto manifest = std::make_shared<Manifest>();
    manifest->version = "1";
    for (Service& s : services) manifest->services[s.name] = std::move(s);
    reconciler->set_manifest(std::move(manifest));
  }
  std::uint32_t pid_of(const std::string& name) {
    auto marker = run(reconciler->load_marker(name));
    return marker && *marker && (*marker)->process ? (*marker)->process->pid : 0;
  }

  async::Runtime runtime;
  fs::path dir;
  std::optional<Reconciler> reconciler;
};

void BM_Pass(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Bench bench("5s");
  std::vector<Service> services;
  for (int i = 0; i < count; ++i) services.push_back(bench.service("svc-" + std::to_string(i), "exec sleep 600", {}));
  bench.set(services);
  for (int round = 0; round < 20 && bench.pid_of("svc-" + std::to_string(count - 1)) == 0; ++round) {
    (void)bench.run(bench.reconciler->reconcile());
  }
  (void)bench.run(bench.reconciler->reconcile());  // every marker in the store's cache
  for (auto _ : state) {
    auto results = bench.run(bench.reconciler->reconcile());
    if (!results || results->size() != static_cast<std::size_t>(count)) state.SkipWithError("pass failed");
  }
}
BENCHMARK(BM_Pass)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_KillToAnswer(benchmark::State& state) {
  Bench bench("250ms");
  const std::uint16_t port = free_port();
  bench.set({bench.service("web", "exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1", port)});
  if (!bench.run(bench.reconciler->start())) state.SkipWithError("loop did not start");
  std::vector<double> ms;
  for (auto _ : state) {
    for (int kill = 0; kill < 20; ++kill) {
      const auto wait_until = [](auto condition) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      };
      std::uint32_t pid = 0;
      wait_until([&] { return (pid = bench.pid_of("web")) != 0 && answers(port); });
      const auto killed = std::chrono::steady_clock::now();
      ::kill(-static_cast<pid_t>(pid), SIGKILL);
      wait_until([&] {
        const std::uint32_t now = bench.pid_of("web");
        return now != 0 && now != pid && answers(port);
      });
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[(ms.size() * 95) / 100 - 1];
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_KillToAnswer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
