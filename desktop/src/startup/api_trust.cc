#include "startup/api_trust.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

#include "platform/socket_table.h"

namespace corvane::desktop {
namespace {

// Whether `last` still holds its listener on `port`, by a read of its own descriptors.
bool still_holds(const platform::SocketTable& table, std::uint16_t port, const ApiHolder& last) {
  const std::array<pid_t, 1> candidates{last.pid};
  auto listeners = table.tcp_listeners_on_port_held_by(port, candidates);
  if (!listeners || listeners->size() != 1) return false;
  const platform::SocketEntry& entry = listeners->front();
  return entry.inode == last.inode && std::ranges::find(entry.pids, last.pid) != entry.pids.end();
}

std::optional<ApiHolder> find_holder(ServiceMode mode, const std::optional<ApiHolder>& last) {
  const platform::LinuxSocketTable table;
  const std::uint16_t port = api_port(mode);
  if (last && still_holds(table, port, *last)) return last;
  auto listeners = table.tcp_listeners_on_port_held_by(port, {});
  if (!listeners || listeners->empty()) return std::nullopt;
  auto holder = platform::find_port_holder(table, port);
  if (!holder || holder->kind != platform::PortHolder::Kind::Process) return std::nullopt;
  return ApiHolder{.pid = static_cast<pid_t>(holder->pid), .inode = listeners->front().inode};
}

}  // namespace

ApiTrust system_api_trust(DaemonInstaller& installer) {
  return {.holder = find_holder,
          .trusted = [&installer](ServiceMode mode, const ApiHolder& holder) {
            if (mode == ServiceMode::Embedded) return holder.pid == ::getpid();
            return installer.listener_is_units();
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
