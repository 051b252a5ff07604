/*
 * Manages a program as a systemd user unit: it builds the unit's text from a request, writes the
 * file and runs systemctl for each operation. The text is built in full before an install touches
 * anything, so a refused program leaves both the disk and systemd as they were. No service state
 * is cached here; status() asks systemctl afresh, and uninstall() relies on it to judge a refused
 * disable.
 */
#include "service/systemd_manager.h"

#include <fmt/format.h>

#include <charconv>

#include <algorithm>
#include <map>

#include "service/manager_command.h"
#include "service/service_file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::desktop {
namespace {

constexpr const char* kSystemctl = "systemctl";

std::string unit_name(const ServiceLabel& label) { return label.qualified() + ".service"; }

bool plain_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._-+,:=@").find(c) != std::string_view::npos;
}

// "Key=value" lines of `systemctl show`.
std::map<std::string, std::string, std::less<>> properties(std::string_view answer) {
  // Only the first '=' splits a line, so a value may itself hold one, and lines without any are
  // dropped. emplace keeps the first value of a repeated key.
  std::map<std::string, std::string, std::less<>> out;
  for (std::string_view line : split(answer, '\n')) {
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) out.emplace(line.substr(0, equals), trim(line.substr(equals + 1)));
  }
  return out;
}

}  // namespace

std::expected<platform::ProgramRun, std::string> SystemdUserManager::systemctl(std::vector<std::string> arguments,
                                                                               bool checked) const {
  // The option goes before the verb: {"stop", unit} runs as `systemctl --user stop {unit}`.
  arguments.insert(arguments.begin(), "--user");
  if (checked) return run_manager_command(kSystemctl, arguments, command_limit_);
  // A non-zero exit comes back here as a result instead of an error, which lets uninstall() read
  // the status and decide for itself.
  return run_manager_client(kSystemctl, arguments, command_limit_);
}

std::string systemd_word(std::string_view word) {
  // all_of holds for an empty range, so emptiness is tested apart: an empty argument must be
  // written as "" or it would vanish from the command line.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), plain_character);
  std::string out = plain ? "" : "\"";
  for (char c : word) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes below
    // 0x20; the cast lets UTF-8 through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '$') {
      out += c;
      out += c;
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  if (!plain) out += '"';
  return out;
}

std::expected<std::string, std::string> systemd_program(const std::filesystem::path& program) {
  const std::string& path = program.native();
  const auto refused = [&](std::string_view why) {
    // The path is clipped before it is escaped, so the cut cannot fall inside an escape sequence.
    return std::unexpected(
        fmt::format("systemd cannot run a program whose path {}: {}", why, escape_control_bytes(clipped(path))));
  };
  if (!program.is_absolute()) return refused("is not absolute");
  const bool unsafe = std::any_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '"' || c == '\'' || c == '\\' || byte < 0x20 || byte == 0x7F;
  });
  if (unsafe) return refused("holds a quote, a backslash or a control character");
  if (!is_valid_utf8(path)) return refused("is not valid UTF-8");
  // '%' is not a plain character, so a path that needs doubling is quoted as well: /opt/100%/d
  // becomes "/opt/100%%/d".
  const bool plain = std::all_of(path.begin(), path.end(), plain_character);
  const std::string_view quote = plain ? "" : "\"";
  return std::string(quote).append(replace_all(path, "%", "%%")).append(quote);
}

std::expected<std::string, std::string> systemd_unit(const InstallRequest& request) {
  auto program = systemd_program(request.program);
  if (!program) return program;
  std::string command = *program;
  // Each argument is quoted on its own, so a space inside one does not split it. The program is
  // not passed through systemd_word, which would double its '$'.
  for (const std::string& argument : request.arguments) command.append(1, ' ').append(systemd_word(argument));
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "\n"
      "[Service]\n"
      "ExecStart={}\n"
      "Restart={}\n"
      "KillMode=process\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n",
      request.label.qualified(), command, request.restart_on_failure ? "always" : "no");
}

std::expected<void, std::string> SystemdUserManager::install(const InstallRequest& request) {
  const auto contents = systemd_unit(request);
  if (!contents) return std::unexpected(contents.error());
  const std::string unit = unit_name(request.label);
  const std::filesystem::path file = unit_dir_ / unit;
  std::error_code ignored;
  // The stop comes before the write, while the old unit file is still in place. An error from
  // exists() counts as no file.
  if (std::filesystem::exists(file, ignored)) (void)systemctl({"stop", unit});
  if (auto written = write_service_file(file, *contents); !written) return written;
  // systemd works from the units it has loaded, so it must reload before the new text takes
  // effect.
  if (auto reloaded = systemctl({"daemon-reload"}); !reloaded) return std::unexpected(reloaded.error());
  if (!request.autostart) return {};
  // Enabling only links the unit into the session's start-up; without --now nothing is started,
  // and that is left to start().
  return ran(systemctl({"enable", unit}));
}

std::expected<void, std::string> SystemdUserManager::uninstall(const ServiceLabel& label) {
  const std::string unit = unit_name(label);
  auto disabled = systemctl({"disable", "--now", unit}, /*checked=*/false);
  if (!disabled) return std::unexpected(disabled.error());
  if (!disabled->status.success()) {
    // A unit that is gone already refuses its disable too; one that still runs after a refused
    // disable is not uninstalled, and its file stays so that it can still be stopped.
    auto state = status(label);
    if (!state || state->kind == ServiceState::Kind::Running) {
      // The caller gets the refusal of the disable, even when it was the status query that failed.
      return std::unexpected(run_manager_failure(*disabled));
    }
  }
  std::error_code error;
  // remove() returns false with no error when the file is absent, so uninstalling twice succeeds.
  if (!std::filesystem::remove(unit_dir_ / unit, error) && error) {
    return std::unexpected(fmt::format("Cannot remove {}: {}", (unit_dir_ / unit).native(), error.message()));
  }
  return ran(systemctl({"daemon-reload"}, /*checked=*/false));
}

std::expected<void, std::string> SystemdUserManager::start(const ServiceLabel& label) {
  return ran(systemctl({"start", unit_name(label)}));
}

std::expected<void, std::string> SystemdUserManager::stop(const ServiceLabel& label) {
  return ran(systemctl({"stop", unit_name(label)}));
}

std::expected<void, std::string> SystemdUserManager::hand_over(const ServiceLabel& label) {
  // Only the unit's main process gets the signal, not the other processes in its control group.
  return ran(systemctl({"kill", "--kill-whom=main", "--signal=SIGUSR1", unit_name(label)}));
}

std::expected<ServiceState, std::string> SystemdUserManager::status(const ServiceLabel& label) {
  auto run = systemctl({"show", "--property=LoadState,ActiveState,SubState,MainPID", unit_name(label)});
  if (!run) return std::unexpected(run.error());
  const auto shown = properties(run->standard_output);
  auto value = [&](std::string_view key) {
    auto found = shown.find(key);
    return found == shown.end() ? std::string() : found->second;
  };
  // This test comes first because a missing unit also reports ActiveState=inactive and would
  // otherwise read as Stopped.
  if (value("LoadState") == "not-found") return ServiceState{ServiceState::Kind::NotInstalled, std::nullopt};
  const std::string active = value("ActiveState");
  if (active == "active" || active == "reloading") {
    ServiceState running{ServiceState::Kind::Running, std::nullopt, std::nullopt};
    pid_t main = 0;
    const std::string shown_pid = value("MainPID");
    const auto [end, error] = std::from_chars(shown_pid.data(), shown_pid.data() + shown_pid.size(), main);
    // The whole value must be a number: "12x" stops at the x, a missing property gives an empty
    // string that does not parse, and "0" means no main process. In each case the unit is still
    // Running, without a pid.
    if (error == std::errc() && end == shown_pid.data() + shown_pid.size() && main > 0) running.main_pid = main;
    return running;
  }
  // States in transition land here too, so a unit waiting for its restart gives "activating
  // (auto-restart)".
  return ServiceState{ServiceState::Kind::Stopped, fmt::format("{} ({})", active, value("SubState"))};
}

}  // namespace corvane::desktop
