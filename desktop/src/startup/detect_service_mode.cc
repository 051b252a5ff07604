#include "startup/detect_service_mode.h"

#include <string>

#include "orchestrator/data_dir_lock.h"

namespace corvane::desktop {

namespace {

constexpr std::string_view kUsingExternal = "📡 Using external Corvane service";

// Whether the daemon is registered and answers; what it printed on the way is on the console.
bool daemon_ready(DaemonService& daemon, Console& console) {
  const auto installed = daemon.is_service_installed();
  if (!installed) {
    console.out("⚠️  Error checking service installation: " + installed.error());
    return false;
  }
  if (!*installed) {
    console.out("❌ No external service installation found");
    return false;
  }
  console.out("✅ External service found in system service manager");
  const bool healthy = daemon.is_daemon_healthy();
  console.out(std::string("🏥 External service health check: ") + (healthy ? "healthy" : "not healthy"));
  if (!healthy) {
    console.out("⚠️  External service installed but not healthy, will use embedded mode");
    return false;
  }
  console.out(kUsingExternal);
  return true;
}

}  // namespace

ServiceMode detect_service_mode(DaemonService& daemon, Console& console, const std::filesystem::path& data_dir) {
  console.out("🔍 Detecting service mode...");
  if (daemon_ready(daemon, console)) return ServiceMode::External;
  if (const auto holder = DataDirLock::holder(data_dir)) {
    std::string line = "🔒 Data directory " + data_dir.string() + " is in use by another Corvane";
    if (holder->pid) line += " (pid " + std::to_string(*holder->pid) + ")";
    console.out(line);
    console.out(kUsingExternal);
    return ServiceMode::External;
  }
  console.out("💻 Using embedded Corvane mode");
  return ServiceMode::Embedded;
}

}  // namespace corvane::desktop
