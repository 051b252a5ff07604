// Cost of the readers that run on every reconcile pass and every 100 ms of a port wait:
// check_port_ownership and port_held_by with 2,000 sockets open on the machine (through the
// kernel's netlink dump, and through the /proc/net files it falls back to), and the full
// process-table scan.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/held_listeners.h"
#include "platform/process_table.h"
#include "platform/socket_table.h"
#include "util/unique_fd.h"

namespace corvane::platform {
namespace {

// Raises the soft (and, where allowed, the hard) descriptor limit to `count`.
void allow_descriptors(rlim_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= count) return;
  rlimit raised{count, std::max(count, limit.rlim_max)};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Half TCP listeners, half UDP sockets, all on 127.0.0.1 with ephemeral ports.
class OpenSockets {
 public:
  explicit OpenSockets(int count) {
    allow_descriptors(static_cast<rlim_t>(count) + 256);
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

// The system's procfs seen through another root, which makes the table read the /proc/net text
// files as it does where netlink is refused.
class NetFilesRoot {
 public:
  NetFilesRoot() : path_(std::filesystem::temp_directory_path() / "platform_bench_proc") {
    std::filesystem::remove(path_);
    std::filesystem::create_directory_symlink("/proc", path_);
  }
  ~NetFilesRoot() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A port nobody holds: four netlink dumps (or /proc/net files) and no descriptor search.
void free_port_benchmark(benchmark::State& state, const LinuxSocketTable& table) {
  state.counters["sockets"] = static_cast<double>(sockets().fds.size());
  std::uint16_t port = free_port();
  for (auto _ : state) {
    auto owner = check_port_ownership(table, port);
    if (!owner || *owner) state.SkipWithError("port unexpectedly held");
    benchmark::DoNotOptimize(owner);
  }
}

// A held port: the table, then the descriptors of the processes of the socket's user.
void held_port_benchmark(benchmark::State& state, const LinuxSocketTable& table, std::uint16_t port) {
  state.counters["sockets"] = static_cast<double>(sockets().fds.size());
  for (auto _ : state) {
    auto owner = check_port_ownership(table, port);
    if (!owner || !*owner) state.SkipWithError("owner not found");
    benchmark::DoNotOptimize(owner);
  }
}

void BM_CheckPortOwnership_FreePort(benchmark::State& state) { free_port_benchmark(state, LinuxSocketTable()); }
BENCHMARK(BM_CheckPortOwnership_FreePort)->Unit(benchmark::kMillisecond);

// Held by this process: every process of its user (all of them when running as root) is
// searched, this one with its 2,000 sockets among them.
void BM_CheckPortOwnership_HeldPort(benchmark::State& state) {
  held_port_benchmark(state, LinuxSocketTable(), sockets().last_port);
}
BENCHMARK(BM_CheckPortOwnership_HeldPort)->Unit(benchmark::kMillisecond);

// A TCP listener in a child holding no other descriptor, as a service does; with `as_nobody`,
// running as nobody, as services under their own user do, which is made only when running as
// root (port() is 0 otherwise).
class ChildListener {
 public:
  explicit ChildListener(bool as_nobody) {
    int pipe_fds[2];
    if ((as_nobody && ::geteuid() != 0) || ::pipe(pipe_fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], 3);
      ::close_range(4, ~0u, 0);  // not the parent's 2,000 sockets
      std::uint16_t port = 0;
      if (!as_nobody || (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
          port = ntohs(address.sin_port);
        }
      }
      if (::write(3, &port, sizeof port) == sizeof port) ::pause();
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    if (pid_ > 0 && ::read(pipe_fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(pipe_fds[0]);
  }
  ~ChildListener() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Held by another user's process: only that user's processes are searched, not this one.
void BM_CheckPortOwnership_HeldPortOtherUser(benchmark::State& state) {
  ChildListener listener(true);
  if (listener.port() == 0) {
    state.SkipWithError("needs root to start a listener as another user");
    return;
  }
  held_port_benchmark(state, LinuxSocketTable(), listener.port());
}
BENCHMARK(BM_CheckPortOwnership_HeldPortOtherUser)->Unit(benchmark::kMillisecond);

// A service's own listener, looked for among its descriptors alone, as discovery does on every
// pass: the kernel is asked for listeners only, which spares it the walk of every connection, and
// the descriptor that held it last time is read first.
void BM_PortHeldBy_ServiceListener(benchmark::State& state) {
  state.counters["sockets"] = static_cast<double>(sockets().fds.size());
  ChildListener listener(false);
  const pid_t candidates[] = {listener.pid()};
  const LinuxSocketTable table;
  HeldListeners held(table);
  for (auto _ : state) {
    auto holder = port_held_by(held, listener.port(), candidates);
    if (!holder || *holder != static_cast<std::uint32_t>(listener.pid())) state.SkipWithError("holder not found");
    benchmark::DoNotOptimize(holder);
  }
}
BENCHMARK(BM_PortHeldBy_ServiceListener)->Unit(benchmark::kMicrosecond);

void BM_CheckPortOwnership_FreePort_NetFiles(benchmark::State& state) {
  NetFilesRoot root;
  free_port_benchmark(state, LinuxSocketTable(root.path()));
}
BENCHMARK(BM_CheckPortOwnership_FreePort_NetFiles)->Unit(benchmark::kMillisecond);

void BM_CheckPortOwnership_HeldPort_NetFiles(benchmark::State& state) {
  NetFilesRoot root;
  held_port_benchmark(state, LinuxSocketTable(root.path()), sockets().last_port);
}
BENCHMARK(BM_CheckPortOwnership_HeldPort_NetFiles)->Unit(benchmark::kMillisecond);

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
