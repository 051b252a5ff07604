/*
 * Chooses between the daemon's orchestrator and an embedded one in two stages. daemon_ready checks
 * the service registration, then the daemon's port, and reports both its verdict and whether it
 * got as far as the port. detect_service_mode looks at the data directory's lock only when that
 * verdict is negative, and lets the second flag decide whether the daemon may still be probed.
 */
#include "startup/detect_service_mode.h"

#include <string>

#include "orchestrator/data_dir_lock.h"

namespace corvane::desktop {

namespace {

constexpr std::string_view kUsingExternal = "📡 Using external Corvane service";

struct Registered {
  bool ready = false;   // registered and answering: the mode is external
  bool probed = false;  // the daemon's port was looked at
};

// Whether the daemon is registered and answers; what it printed on the way is on the console.
Registered daemon_ready(DaemonService& daemon, Console& console) {
  const auto installed = daemon.is_service_installed();
  if (!installed) {
    console.out("⚠️  Error checking service installation: " + installed.error());
    return {};
  }
  if (!*installed) {
    console.out("❌ No external service installation found");
    return {};
  }
  console.out("✅ External service found in system service manager");
  bool healthy = false;
  // Another user's program could answer the health probe in the daemon's place, so in that case
  // the probe is skipped and healthy keeps its false. A port with no listener still goes through
  // the probe.
  if (const PortListener listener = daemon.daemon_listener(); listener.kind == PortListener::Kind::Other) {
    console.out("⚠️  Port " + std::to_string(listener.port) + " is held by " + listener.holder +
                ", not by the Corvane daemon");
  } else {
    healthy = daemon.is_daemon_healthy();
  }
  console.out(std::string("🏥 External service health check: ") + (healthy ? "healthy" : "not healthy"));
  if (!healthy) {
    console.out("⚠️  External service installed but not healthy, will use embedded mode");
    return {.ready = false, .probed = true};
  }
  console.out(kUsingExternal);
  return {.ready = true, .probed = true};
}

}  // namespace

std::expected<ServiceMode, std::string> detect_service_mode(DaemonService& daemon, Console& console,
                                                            const std::filesystem::path& data_dir) {
  console.out("🔍 Detecting service mode...");
  const Registered registered = daemon_ready(daemon, console);
  if (registered.ready) return ServiceMode::External;
  if (const auto holder = DataDirLock::holder(data_dir)) {
    std::string held = "Data directory " + data_dir.string() + " is in use by another Corvane";
    if (holder->pid) held += " (pid " + std::to_string(*holder->pid) + ")";
    console.out("🔒 " + held);
    // A daemon can hold the lock without being registered, and probed is still false then, as it
    // is when the installation check itself failed. The listener's owner is tested before the
    // health probe, so only a program of our user is asked.
    if (!registered.probed && daemon.daemon_listener().kind == PortListener::Kind::Ours && daemon.is_daemon_healthy()) {
      console.out(kUsingExternal);
      return ServiceMode::External;
    }
    return std::unexpected(held);
  }
  console.out("💻 Using embedded Corvane mode");
  return ServiceMode::Embedded;
}

}  // namespace corvane::desktop
