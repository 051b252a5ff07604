// Discovery over 200 markers of live processes, with the clean-up of its dead verdicts after it (as
// a pass runs them; here there are none): every marker verified twice (PID guard, signal-0 probe,
// process identity) and adopted, with the marker files scanned anew on every run (as at a pass,
// which comes less often than the marker cache lives). Two variants: processes without a
// port, and processes that each hold a listening TCP socket on their recorded port (one
// socket-table lookup per verification).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process_env.h"
#include "platform/spawn.h"
#include "reconciler/discovery/dead_cleanup.h"
#include "reconciler/discovery/instance_discovery.h"
#include "util/async/async_test_util.h"
#include "util/async/keyed_mutex.h"
#include "util/async/runtime.h"
#include "util/log.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

constexpr int kServices = 200;

// A steady clock that moves 3 s per reading: every full load of the store scans the files.
std::atomic<std::int64_t> fake_ticks{0};
std::chrono::steady_clock::time_point moving_now() {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(fake_ticks.fetch_add(3) + 3));
}

// A TCP socket listening on 127.0.0.1 at a port the system picks; gives the descriptor and port.
std::pair<int, std::uint16_t> listening_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  return {fd, ntohs(addr.sin_port)};
}

// 200 services, each a sleeping process in its own group working in its service directory, with
// its marker saved; with_ports: each process holds the listening socket of its recorded port.
struct Fixture {
  explicit Fixture(bool with_ports) : runtime(async::Runtime::Options{2, 4}) {
    log::set_min_level(log::Level::Warn);
    std::string tmpl = (fs::temp_directory_path() / "corvane-discovery-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    store = InstanceStore::create(dir / "data", &moving_now).value();
    auto env = std::make_shared<platform::LinuxProcessEnv>();
    const DiscoveryContext context{runtime.blocking(), env, std::make_shared<StaticServerMap>(), dir / "data",
                                   dir / "cache"};
    discovery = std::make_unique<InstanceDiscovery>(store, context);
    cleanup = std::make_unique<DeadCleanup>(store, context, std::make_shared<async::KeyedMutex>());
    for (int i = 0; i < kServices; ++i) start_service(i, with_ports, *env);
  }
  ~Fixture() {
    for (pid_t pid : pids) ::kill(-pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
  }

  void start_service(int i, bool with_port, const platform::ProcessEnv& env) {
    const std::string name = "service-" + std::to_string(i);
    const fs::path service_dir = dir / "data" / "services" / name;
    fs::create_directories(service_dir);
    platform::SpawnRequest request;
    request.program = "/bin/sleep";
    request.arguments = {"600"};
    request.working_directory = service_dir;
    std::optional<std::uint16_t> port;
    int socket_fd = -1;
    if (with_port) {
      std::tie(socket_fd, port) = listening_socket();
      request.inherited_fds = {socket_fd};
    }
    auto child = platform::spawn(request).value();
    if (socket_fd >= 0) ::close(socket_fd);  // the child alone holds it now
    pids.push_back(child.pid);

    InstanceMarker m;
    m.service_name = name;
    m.service_type = "binary";
    m.service_runtime_hash = std::string(64, 'a');
    ProcessInfo p;
    p.pid = static_cast<std::uint32_t>(child.pid);
    p.port = port;
    p.binary_path = "/bin/sleep";
    p.env = {{"LOG_LEVEL", "info"}};
    p.args = {"600"};
    p.started_at = env.process_table().find(child.pid).value().started_at;
    p.stdout_path = service_dir / "stdout.log";
    p.stderr_path = service_dir / "stderr.log";
    m.process = p;
    m.created_at = m.updated_at = now_utc();
    (void)store->save(m).value();
  }

  fs::path dir;
  async::Runtime runtime;
  std::shared_ptr<InstanceStore> store;
  std::unique_ptr<InstanceDiscovery> discovery;
  std::unique_ptr<DeadCleanup> cleanup;
  std::vector<pid_t> pids;
};

// What a pass runs: discovery, then the clean-up of what it verified dead.
boost::asio::awaitable<Result<Discovered>> discover_and_clean_up(const Fixture& fixture) {
  Result<Discovered> found = co_await fixture.discovery->discover();
  if (found) found->ended = co_await fixture.cleanup->clean_up(found->dead, {});
  co_return found;
}

void BM_DiscoverAll(benchmark::State& state) {
  Fixture fixture(state.range(0) != 0);
  for (auto _ : state) {
    auto found = async::testing::block_on(fixture.runtime.executor(), discover_and_clean_up(fixture));
    if (!found || found->running.size() != kServices || !found->dead.empty()) {
      state.SkipWithError("not every live instance was adopted");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kServices);
}
BENCHMARK(BM_DiscoverAll)
    ->ArgName("ports")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
