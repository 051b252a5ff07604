// Cost of the /proc readers that run on every reconcile pass and every 100 ms of a port wait:
// check_port_ownership with 2,000 sockets open on the machine, and the full process-table scan.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "platform/process_table.h"
#include "platform/socket_table.h"
#include "platform/unique_fd.h"

namespace corvane::platform {
namespace {

// Half TCP listeners, half UDP sockets, all on 127.0.0.1 with ephemeral ports.
class OpenSockets {
 public:
  explicit OpenSockets(int count) {
    for (int i = 0; i < count; ++i) {
      int type = i % 2 == 0 ? SOCK_STREAM : SOCK_DGRAM;
      UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) continue;
      if (type == SOCK_STREAM) ::listen(fd.get(), 4);
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
      last_port = ntohs(address.sin_port);
      fds.push_back(std::move(fd));
    }
  }
  std::vector<UniqueFd> fds;
  std::uint16_t last_port = 0;
};

OpenSockets& sockets() {
  static OpenSockets open(2000);
  return open;
}

std::uint16_t free_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);  // free again once fd closes
}

// A port nobody holds: only the four /proc/net tables are read and parsed.
void BM_CheckPortOwnership_FreePort(benchmark::State& state) {
  state.counters["sockets"] = static_cast<double>(sockets().fds.size());
  LinuxSocketTable table;
  std::uint16_t port = free_port();
  for (auto _ : state) {
    auto owner = check_port_ownership(table, port);
    if (!owner || *owner) state.SkipWithError("port unexpectedly held");
    benchmark::DoNotOptimize(owner);
  }
}
BENCHMARK(BM_CheckPortOwnership_FreePort)->Unit(benchmark::kMillisecond);

// A held port: the tables, then every /proc/PID/fd link of every process.
void BM_CheckPortOwnership_HeldPort(benchmark::State& state) {
  state.counters["sockets"] = static_cast<double>(sockets().fds.size());
  LinuxSocketTable table;
  for (auto _ : state) {
    auto owner = check_port_ownership(table, sockets().last_port);
    if (!owner || !*owner) state.SkipWithError("owner not found");
    benchmark::DoNotOptimize(owner);
  }
}
BENCHMARK(BM_CheckPortOwnership_HeldPort)->Unit(benchmark::kMillisecond);

void BM_ProcessTableScan(benchmark::State& state) {
  LinuxProcessTable table;
  size_t processes = 0;
  for (auto _ : state) {
    auto all = table.scan();
    processes = all ? all->size() : 0;
    benchmark::DoNotOptimize(all);
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessTableScan)->Unit(benchmark::kMillisecond);

void BM_ProcessTableFind(benchmark::State& state) {
  LinuxProcessTable table;
  for (auto _ : state) benchmark::DoNotOptimize(table.find(::getpid()));
}
BENCHMARK(BM_ProcessTableFind)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::platform
