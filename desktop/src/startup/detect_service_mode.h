// detect_service_mode: whether the desktop application uses the daemon copy of the orchestrator
// (external) or runs one itself (embedded). Blocks on the daemon's probes.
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
// The daemon is probed only when the listener on its port is our user's: when another user's
// program holds it, "⚠️  Port 7333 is held by {holder}, not by the Corvane daemon" comes before
// the health check's line, whose result is then "not healthy" without a probe.
// One orchestrator runs per data directory: when the mode would be embedded but another process
// holds the lock of `data_dir`, another Corvane is running there:
//   "🔒 Data directory {dir} is in use by another Corvane (pid {pid})" (without " (pid {pid})"
//   when the lock file names none); then, when that copy is a daemon of ours that answers on its
//   port (not probed again when the registered daemon was just found not healthy), "📡 Using
//   external Corvane service" and the mode is external; otherwise the detection fails with the
//   same text without its pictograph: the start-up cannot run beside that copy.
// Whenever the mode is embedded, "💻 Using embedded Corvane mode" comes last.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "service/daemon_service.h"
#include "startup/console.h"
#include "startup/service_mode.h"

namespace corvane::desktop {

std::expected<ServiceMode, std::string> detect_service_mode(DaemonService& daemon, Console& console,
                                                            const std::filesystem::path& data_dir);

}  // namespace corvane::desktop
