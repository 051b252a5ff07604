// detect_service_mode: whether the desktop application uses the daemon copy of the orchestrator
// (external) or runs one itself (embedded). Never fails; blocks on the daemon's probes.
//
// Prints, on standard output and in this order:
//   "🔍 Detecting service mode..."
//   then one of
//     "⚠️  Error checking service installation: {error}"          -> embedded
//     "❌ No external service installation found"                  -> embedded
//     "✅ External service found in system service manager", then
//       "🏥 External service health check: healthy" and "📡 Using external Corvane service" -> external
//       "🏥 External service health check: not healthy" and
//       "⚠️  External service installed but not healthy, will use embedded mode"        -> embedded
// One orchestrator runs per data directory: when the mode would be embedded but another process
// holds the lock of `data_dir`, another Corvane is running there, so the mode is external:
//   "🔒 Data directory {dir} is in use by another Corvane (pid {pid})" (without " (pid {pid})"
//   when the lock file names none), then "📡 Using external Corvane service".
// Whenever the mode is embedded, "💻 Using embedded Corvane mode" comes last.
#pragma once

#include <filesystem>

#include "service/daemon_service.h"
#include "startup/console.h"
#include "startup/service_mode.h"

namespace corvane::desktop {

ServiceMode detect_service_mode(DaemonService& daemon, Console& console, const std::filesystem::path& data_dir);

}  // namespace corvane::desktop
