/*
 * Builds the tray's menu from the service mode alone, with no state kept between calls, so a
 * change of mode is shown by building a new model and replacing the old one.
 */
#include "tray/tray_menu.h"

namespace corvane::desktop {

namespace {

TrayItem action(std::string_view id, std::string_view label) {
  return {.kind = TrayItem::Kind::Action, .id = std::string(id), .label = std::string(label)};
}

TrayItem separator() { return {.kind = TrayItem::Kind::Separator}; }

}  // namespace

TrayModel tray_model(ServiceMode mode) {
  // A mode other than External gets the embedded menu.
  const bool external = mode == ServiceMode::External;
  TrayModel model{.title = "Corvane - " + std::string(service_mode_text(mode))};
  TrayItem indicator = action(kModeIndicatorItem, external ? "Mode: External 🔗" : "Mode: Embedded ⚡");
  // The first line only informs; disabled, it cannot be chosen.
  indicator.enabled = false;
  model.items.push_back(std::move(indicator));
  model.items.push_back(separator());
  // The service group is the part that varies in length: external gives 10 items in all, embedded
  // 8.
  if (external) {
    model.items.push_back(action(kStartServiceItem, "Start Service"));
    model.items.push_back(action(kStopServiceItem, "Stop Service"));
    model.items.push_back(action(kUninstallServiceItem, "Uninstall Service"));
  } else {
    model.items.push_back(action(kInstallServiceItem, "Install as Service"));
  }
  model.items.push_back(separator());
  model.items.push_back(action(kShowWindowItem, "Show Window"));
  model.items.push_back(action(kCheckUpdatesItem, "Check for Updates"));
  model.items.push_back(separator());
  model.items.push_back({.kind = TrayItem::Kind::Quit, .label = "Quit"});
  return model;
}

}  // namespace corvane::desktop
