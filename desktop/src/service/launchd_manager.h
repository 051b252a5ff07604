// LaunchdManager: per-user launchd agents, through launchctl (found on PATH).
//
//   install   creates the agents directory; when {label}.plist is there already, first
//             `launchctl remove {label}` (its outcome ignored); writes the request's contents, as
//             they are, to {label}.plist with mode 0644; `launchctl load {plist}`.
//   uninstall `launchctl remove {label}` and the deletion of {label}.plist, both outcomes ignored.
//   start     `launchctl start {label}`;  stop: `launchctl stop {label}`.
//   hand_over `launchctl kill SIGUSR1 gui/{uid}/{label}`.
//   status    `launchctl list {label}`: a non-zero status is NotInstalled; else Running when the
//             answer names a "PID", else Stopped, with "last exit status {n}" when it names one.
// A request without contents is refused with "launchd needs the agent's property list".
#pragma once

#include <filesystem>

#include "service/service_manager.h"

namespace corvane::desktop {

class LaunchdManager : public ServiceManager {
 public:
  // `agents_dir`: the user's Library/LaunchAgents.
  explicit LaunchdManager(std::filesystem::path agents_dir) : agents_dir_(std::move(agents_dir)) {}

  std::expected<void, std::string> install(const InstallRequest& request) override;
  std::expected<void, std::string> uninstall(const ServiceLabel& label) override;
  std::expected<void, std::string> start(const ServiceLabel& label) override;
  std::expected<void, std::string> stop(const ServiceLabel& label) override;
  std::expected<void, std::string> hand_over(const ServiceLabel& label) override;
  std::expected<ServiceState, std::string> status(const ServiceLabel& label) override;

 private:
  std::filesystem::path plist_of(const ServiceLabel& label) const;

  std::filesystem::path agents_dir_;
};

}  // namespace corvane::desktop
