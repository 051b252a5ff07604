#include "startup/daemon_handover.h"

#include <chrono>
#include <thread>

#include "orchestrator/data_dir_lock.h"

namespace corvane::desktop {

namespace {

constexpr auto kFreePoll = std::chrono::milliseconds(100);
constexpr int kFreePolls = 150;

// Waits up to kFreePolls polls for nobody to hold the directory.
void wait_until_free(const std::filesystem::path& data_dir) {
  for (int poll = 0; poll < kFreePolls && DataDirLock::holder(data_dir); ++poll) std::this_thread::sleep_for(kFreePoll);
}

// The embedded orchestrator made again on the same directory, served and started, the mode
// embedded; what could not be done is the error.
std::expected<void, std::string> take_back(const ShellInstall& install) {
  ShellSlots& slots = install.slots;
  // A daemon that hands its services over lets go of them and of the directory, and its stop then
  // stops none of them; a plain stop would stop them all. The stop ends it (and a daemon that did
  // not hand them over) all the same.
  if (install.installer.hand_back_daemon_services()) wait_until_free(install.config.data_dir);
  (void)install.installer.stop_daemon_service();
  install.console.out("🔁 Taking the services back from the daemon");
  wait_until_free(install.config.data_dir);
  auto created = install.factory.create(install.config);
  if (!created) return std::unexpected(created.error());
  std::shared_ptr<EmbeddedOrchestrator> orchestrator = std::move(*created);
  slots.orchestrator.put(orchestrator);
  auto api = orchestrator->serve_api();
  auto started = orchestrator->start();
  if (started) install.console.out("✅ Embedded Corvane orchestrator started successfully");
  if (api) {
    slots.api_shutdown.put(std::move(*api));
    install.console.out("✅ API server started on port " + std::to_string(kEmbeddedApiPort));
  }
  slots.mode.set(ServiceMode::Embedded);
  if (api) slots.api_address.publish(ServiceMode::Embedded);
  if (!api) return std::unexpected(api.error());
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace

std::expected<void, std::string> hand_over_to_daemon(ShellSlots& slots, Console& console) {
  std::shared_ptr<EmbeddedOrchestrator> orchestrator = slots.orchestrator.take();
  if (!orchestrator) return {};
  console.out("🔁 Handing the services over to the daemon");
  slots.api_address.withdraw();
  if (std::optional<ApiShutdownSender> sender = slots.api_shutdown.take()) (*sender)();
  auto handed = orchestrator->hand_over();
  slots.mode.set(ServiceMode::External);
  return handed;
}

std::expected<void, std::string> install_daemon_from_shell(const ShellInstall& install, EventSink& events) {
  auto failed = [&](std::string error) -> std::expected<void, std::string> {
    install.console.err("❌ Failed to install service: " + error);
    return std::unexpected(std::move(error));
  };
  if (!install.slots.orchestrator.get()) return install.installer.setup_daemon_service_internal(events);
  if (auto ready = install.installer.check_install_road(); !ready) return failed(ready.error());

  auto installed = hand_over_to_daemon(install.slots, install.console);
  if (installed) installed = install.installer.setup_daemon_service_internal(events);
  if (installed) {
    if (install.installer.listener_is_units()) install.slots.api_address.publish(ServiceMode::External);
    return {};
  }
  std::string error = installed.error();
  if (auto back = take_back(install); !back)
    error += "\n\nThe embedded orchestrator could not be brought back: " + back.error();
  return failed(std::move(error));
}

}  // namespace corvane::desktop
