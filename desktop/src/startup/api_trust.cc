#include "startup/api_trust.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/socket_table.h"

namespace corvane::desktop {
namespace {

// The holder of the mode's port: the first process seen holding one of its listeners, with the
// first listener's socket, and whether every listener is our user's. The holder seen last is
// looked for first among its own descriptors alone, and stays while it keeps the port's one
// listener; otherwise one query reads every process.
std::optional<ApiHolder> find_holder(ServiceMode mode, const std::optional<ApiHolder>& last) {
  const platform::LinuxSocketTable table;
  platform::SocketQuery query{.port = api_port(mode), .tcp_listeners_only = true};
  if (last) {
    const pid_t candidates[] = {last->pid};
    query.holders_among = candidates;
    auto listeners = table.sockets(query);
    if (listeners && listeners->size() == 1 && listeners->front().inode == last->inode &&
        !listeners->front().pids.empty()) {
      return last;
    }
    query.holders_among.reset();
  }
  auto listeners = table.sockets(query);
  if (!listeners || listeners->empty()) return std::nullopt;
  const auto held = std::ranges::find_if(*listeners, [](const platform::SocketEntry& e) { return !e.pids.empty(); });
  if (held == listeners->end()) return std::nullopt;
  const bool ours =
      std::ranges::all_of(*listeners, [](const platform::SocketEntry& e) { return e.uid == ::geteuid(); });
  return ApiHolder{.pid = held->pids.front(), .inode = listeners->front().inode, .ours = ours};
}

}  // namespace

ApiTrust system_api_trust(DaemonInstaller& installer) {
  return {.holder = find_holder, .trusted = [&installer](ServiceMode mode, const ApiHolder& holder) {
            if (mode == ServiceMode::Embedded) return holder.pid == ::getpid();
            return holder.ours && installer.is_units_process(holder.pid);
          }};
}

void watch_api_address(ApiAddressSlot& slot) {
  std::thread([&slot] {
    for (;;) {
      std::this_thread::sleep_for(kApiWatchPeriod);
      slot.recheck();
    }
  }).detach();
}

}  // namespace corvane::desktop
