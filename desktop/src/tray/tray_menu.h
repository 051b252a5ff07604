// The tray's menu as plain data: what the indicator shows for a service mode, top to bottom.
//
//   "mode_indicator"    "Mode: Embedded ⚡" / "Mode: External 🔗"   disabled
//   separator
//   "start_service"     "Start Service"        external only
//   "stop_service"      "Stop Service"         external only
//   "uninstall_service" "Uninstall Service"    external only
//   "install_service"   "Install as Service"   embedded only
//   separator
//   "show_window"       "Show Window"
//   "check_updates"     "Check for Updates"
//   separator
//   the quit item       "Quit"                 (no id: the window layer ends the application)
//
// Every item but the first is enabled; none has a keyboard shortcut. The indicator's title (it has
// no tooltip) is "Corvane - embedded" or "Corvane - external".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "startup/service_mode.h"

namespace corvane::desktop {

inline constexpr std::string_view kModeIndicatorItem = "mode_indicator";
inline constexpr std::string_view kInstallServiceItem = "install_service";
inline constexpr std::string_view kStartServiceItem = "start_service";
inline constexpr std::string_view kStopServiceItem = "stop_service";
inline constexpr std::string_view kUninstallServiceItem = "uninstall_service";
inline constexpr std::string_view kShowWindowItem = "show_window";
inline constexpr std::string_view kCheckUpdatesItem = "check_updates";

struct TrayItem {
  enum class Kind {
    Action,     // a labelled entry; choosing it sends its id to the menu's handler
    Separator,  // no id, no label
    Quit,       // the window layer's own: ends the application at once, without the graceful shutdown
  };
  Kind kind = Kind::Action;
  std::string id;
  std::string label;
  bool enabled = true;

  bool operator==(const TrayItem&) const = default;
};

struct TrayModel {
  std::string title;
  std::vector<TrayItem> items;

  bool operator==(const TrayModel&) const = default;
};

TrayModel tray_model(ServiceMode mode);

}  // namespace corvane::desktop
