/*
 * Draws the tray from the slot's current mode and lets later changes reach the view through the
 * loop.
 */
#include "tray/tray_view.h"

namespace corvane::desktop {

void keep_tray_current(ServiceModeSlot& mode, AppControl& loop, TrayView& view) {
  const ServiceMode now = mode.watch(
      [&loop, &view](ServiceMode changed) { loop.post([&view, changed] { view.show(tray_model(changed)); }); });
  view.show(tray_model(now));
}

}  // namespace corvane::desktop
