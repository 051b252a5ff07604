// SystemdUserManager: the user's systemd units, through `systemctl --user` (found on PATH). The
// label names the unit {label}.service in the user's unit directory.
//
//   install   refuses a program that a unit cannot name (systemd_program below) before it runs or
//             writes anything; when the unit file is there already, first `stop {unit}` (its
//             outcome ignored); writes the unit (systemd_unit below) with mode 0644;
//             `daemon-reload`; with autostart, `enable {unit}`.
//   uninstall `disable --now {unit}`, the deletion of the unit file and `daemon-reload`. A refused
//             disable is the failure (its "Command failed ..." text, the file kept) when the unit
//             still runs after it or its status cannot be read; a unit that no longer runs (one
//             that is gone refuses its disable too) is removed all the same. A file that cannot be
//             deleted fails with "Cannot remove {file}: {error}"; the reload's outcome is ignored.
//   start     `start {unit}`;  stop: `stop {unit}`.
//   hand_over `kill --kill-whom=main --signal=SIGUSR1 {unit}`.
//   status    `show --property=LoadState,ActiveState,SubState,MainPID {unit}`: LoadState
//             "not-found" is NotInstalled; ActiveState "active" or "reloading" is Running, with
//             MainPID as its main process when that is a positive number; any other is Stopped,
//             with the reason "{ActiveState} ({SubState})".
// A request's contents (a launchd property list) have no use here: the unit is always generated.
// Every run of systemctl has the time limit given at construction (manager_command.h); a run that
// reaches it fails the call with the limit's text.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "service/manager_command.h"
#include "service/service_manager.h"

namespace corvane::desktop {

class SystemdUserManager : public ServiceManager {
 public:
  // `unit_dir`: the user's unit directory, {XDG_CONFIG_HOME or ~/.config}/systemd/user.
  explicit SystemdUserManager(std::filesystem::path unit_dir,
                              std::chrono::milliseconds command_limit = kManagerCommandLimit)
      : unit_dir_(std::move(unit_dir)), command_limit_(command_limit) {}

  std::expected<void, std::string> install(const InstallRequest& request) override;
  std::expected<void, std::string> uninstall(const ServiceLabel& label) override;
  std::expected<void, std::string> start(const ServiceLabel& label) override;
  std::expected<void, std::string> stop(const ServiceLabel& label) override;
  std::expected<void, std::string> hand_over(const ServiceLabel& label) override;
  std::expected<ServiceState, std::string> status(const ServiceLabel& label) override;

 private:
  // `systemctl --user {arguments}`, its status checked (run_manager_command) or not.
  std::expected<platform::ProgramRun, std::string> systemctl(std::vector<std::string> arguments,
                                                             bool checked = true) const;

  std::filesystem::path unit_dir_;
  std::chrono::milliseconds command_limit_;
};

// The unit of a request, or systemd_program's refusal of its program:
//   [Unit]
//   Description={label}
//
//   [Service]
//   ExecStart={program} {arguments}      as systemd_program and systemd_word write them
//   Restart=always                       ("no" without restart_on_failure)
//   KillMode=process                     a stop signals the daemon alone: it stops its services
//                                        itself, and after a hand-over (or a crash) they run on
//                                        for the next orchestrator to adopt
//
//   [Install]
//   WantedBy=default.target
std::expected<std::string, std::string> systemd_unit(const InstallRequest& request);

// The program of a command line in a unit, read back by systemd as exactly `program`: written as
// it is when it holds only letters, digits and / . _ - + , : = @; else in double quotes. Either way
// % is doubled (systemd expands specifiers in the program's name) and $ is not (it expands no
// variables there, so "$$" would stay two dollars). systemd refuses a program's name that holds a
// quote, a backslash or a control byte, that is not UTF-8, or that is not an absolute path; such a
// program is refused here with
//   "systemd cannot run a program whose path {is not absolute|holds a quote, a backslash or a
//    control character|is not valid UTF-8}: {path}"
// the path quoted by a short prefix with its control bytes escaped.
std::expected<std::string, std::string> systemd_program(const std::filesystem::path& program);

// One argument of a command line in a unit, read back by systemd as exactly `word`: written as it
// is when it holds only the characters above; else in double quotes, with \ and " escaped by a
// backslash and control bytes as \xNN. Either way % is doubled and $ too, since systemd expands
// specifiers and variables in arguments, inside quotes as well.
std::string systemd_word(std::string_view word);

}  // namespace corvane::desktop
