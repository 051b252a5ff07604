// setup_system_tray: the tray of the running shell: the default window icon written into the
// application's runtime directory, the indicator over it, kept on the current service mode
// (tray/tray_view.h), and its items handled by TrayActions (tray/tray_actions.h).
//
// Call it once, on the window's thread, in the setup step. Fails with the icon's error
// ("cannot write the tray icon {path}: {reason}") or "cannot create the tray indicator"; nothing is
// registered then.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "tray/tray_actions.h"
#include "window/tray_indicator.h"

namespace corvane::desktop {

struct SystemTray {
  std::unique_ptr<TrayActions> actions;
  std::unique_ptr<TrayIndicator> indicator;
};

// `mode` and `loop` outlive the tray, as does everything `ports` refers to.
std::expected<SystemTray, std::string> setup_system_tray(TrayPorts ports, ServiceModeSlot& mode, AppControl& loop,
                                                         const std::filesystem::path& runtime_dir);

}  // namespace corvane::desktop
