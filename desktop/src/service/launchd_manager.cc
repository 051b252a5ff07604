/*
 * Drives launchctl to manage one user's agents, each described by a property list in the agents
 * directory. The plist path and the launchctl arguments both derive from the qualified label, so
 * the two stay in step without any state beyond the directory. Install writes the file before
 * loading it, and status is read out of the text that launchctl prints.
 */
#include "service/launchd_manager.h"

#include <unistd.h>

#include <regex>
#include <string>

#include "service/manager_command.h"
#include "service/service_file.h"

namespace corvane::desktop {
namespace {

constexpr const char* kLaunchctl = "launchctl";

// The value of `"{key}" = {digits};` in launchctl's answer.
std::optional<std::string> number_of(const std::string& answer, const std::string& key) {
  // The key goes into the pattern unescaped, so it must be free of regex characters. An answer
  // with "PID" = 812; gives "812".
  const std::regex entry("\"" + key + "\"\\s*=\\s*(-?[0-9]+);");
  std::smatch match;
  if (!std::regex_search(answer, match, entry)) return std::nullopt;
  return match[1].str();
}

}  // namespace

std::filesystem::path LaunchdManager::plist_of(const ServiceLabel& label) const {
  // Appended as text because labels contain dots: a.b.c becomes a.b.c.plist, where
  // replace_extension would give a.b.plist.
  return agents_dir_ / (label.qualified() + ".plist");
}

std::expected<void, std::string> LaunchdManager::install(const InstallRequest& request) {
  if (!request.contents) return std::unexpected("launchd needs the agent's property list");
  const std::filesystem::path plist = plist_of(request.label);
  std::error_code ignored;
  // An agent still loaded under this label is taken out first, so that the load below reads the
  // new file.
  if (std::filesystem::exists(plist, ignored)) {
    (void)run_manager_client(kLaunchctl, {"remove", request.label.qualified()});
  }
  if (auto written = write_service_file(plist, *request.contents); !written) return written;
  return ran(run_manager_command(kLaunchctl, {"load", plist.native()}));
}

std::expected<void, std::string> LaunchdManager::uninstall(const ServiceLabel& label) {
  // The result is held until the file is gone, so the plist is deleted even when launchctl fails.
  auto removed = run_manager_client(kLaunchctl, {"remove", label.qualified()});
  std::error_code ignored;
  std::filesystem::remove(plist_of(label), ignored);
  return ran(removed);
}

std::expected<void, std::string> LaunchdManager::start(const ServiceLabel& label) {
  return ran(run_manager_command(kLaunchctl, {"start", label.qualified()}));
}

std::expected<void, std::string> LaunchdManager::stop(const ServiceLabel& label) {
  return ran(run_manager_command(kLaunchctl, {"stop", label.qualified()}));
}

std::expected<void, std::string> LaunchdManager::hand_over(const ServiceLabel& label) {
  // The kill subcommand takes a full service target, not the bare label: for uid 501,
  // gui/501/{label}.
  const std::string target = "gui/" + std::to_string(::getuid()) + "/" + label.qualified();
  return ran(run_manager_command(kLaunchctl, {"kill", "SIGUSR1", target}));
}

std::expected<ServiceState, std::string> LaunchdManager::status(const ServiceLabel& label) {
  auto run = run_manager_client(kLaunchctl, {"list", label.qualified()});
  if (!run) return std::unexpected(run.error());
  if (!run->status.success()) return ServiceState{ServiceState::Kind::NotInstalled, std::nullopt};
  // The PID decides first; an exit status in the same answer is then not looked at.
  if (number_of(run->standard_output, "PID")) return ServiceState{ServiceState::Kind::Running, std::nullopt};
  std::optional<std::string> reason;
  if (auto code = number_of(run->standard_output, "LastExitStatus")) reason = "last exit status " + *code;
  return ServiceState{ServiceState::Kind::Stopped, reason};
}

}  // namespace corvane::desktop
