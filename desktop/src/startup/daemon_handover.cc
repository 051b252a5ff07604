#include "startup/daemon_handover.h"

namespace corvane::desktop {

void hand_over_to_daemon(ShellSlots& slots, Console& console) {
  std::shared_ptr<EmbeddedOrchestrator> orchestrator = slots.orchestrator.take();
  if (!orchestrator) return;
  console.out("🔁 Handing the services over to the daemon");
  if (std::optional<ApiShutdownSender> sender = slots.api_shutdown.take()) (*sender)();
  if (auto handed = orchestrator->hand_over(); !handed) {
    console.err("❌ Failed to hand the services over: " + handed.error());
  }
  slots.mode.set(ServiceMode::External);
}

}  // namespace corvane::desktop
