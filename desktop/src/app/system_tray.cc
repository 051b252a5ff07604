/*
 * Builds the tray in order of dependency: the icon file, the menu actions, the indicator that
 * passes menu ids to those actions, and last the link to the service mode. A failed icon or
 * indicator ends the setup with its error.
 */
#include "app/system_tray.h"

#include "config/icon.h"
#include "tray/tray_icon_file.h"

namespace corvane::desktop {

std::expected<SystemTray, std::string> setup_system_tray(TrayPorts ports, ServiceModeSlot& mode, AppControl& loop,
                                                         const std::filesystem::path& runtime_dir) {
  auto icon = write_tray_icon(default_window_icon(), runtime_dir);
  if (!icon) return std::unexpected(icon.error());
  SystemTray tray{.actions = std::make_unique<TrayActions>(std::move(ports))};
  // The callback's raw pointer stays valid when `tray` is returned, because only the unique_ptr
  // moves. SystemTray declares `actions` first, so the indicator is destroyed before the actions
  // it calls.
  auto indicator = TrayIndicator::create(
      *icon, loop, [actions = tray.actions.get()](std::string_view id) { actions->handle_tray_menu_event(id); });
  if (!indicator) return std::unexpected(indicator.error());
  tray.indicator = std::move(*indicator);
  keep_tray_current(mode, loop, *tray.indicator);
  return tray;
}

}  // namespace corvane::desktop
