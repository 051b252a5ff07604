// ServiceManager: the layer over the system's service manager that the daemon installer drives:
// launchd's per-user agents on macOS, systemd's user units on Linux. Every call runs the manager's
// command-line client (launchctl, `systemctl --user`) to its end on the calling thread, with an
// argument vector (never a shell), and fails with a plain text: the client's failure reads
// "Command failed with exit code {code}: {output}" (manager_command.h).
//
// A handle keeps no state beyond the directory it writes to; obtain a fresh one per operation.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

// A service's label: three dot-separated parts (qualifier, organisation, application), such as
// "com.qvz.corvane". Its qualified form, the text itself, names the agent, its property list and
// its unit.
class ServiceLabel {
 public:
  // Each part is one or more ASCII letters, digits, '-' or '_'. Refusals:
  // "label '{text}' must have three dot-separated parts",
  // "label '{text}' may hold only letters, digits, '-' and '_' between its dots".
  static std::expected<ServiceLabel, std::string> parse(std::string_view text);

  const std::string& qualified() const { return text_; }

 private:
  explicit ServiceLabel(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// What install() registers.
struct InstallRequest {
  ServiceLabel label;
  std::filesystem::path program;       // absolute
  std::vector<std::string> arguments;  // after the program
  // The manager's own file, written as it is instead of one generated from the fields above. launchd
  // writes it as the agent's property list; systemd's units are always generated, so it has no use
  // for a property list.
  std::optional<std::string> contents;
  bool autostart = true;           // started when the user's session starts
  bool restart_on_failure = true;  // kept alive
};

struct ServiceState {
  enum class Kind { NotInstalled, Running, Stopped };
  Kind kind = Kind::NotInstalled;
  std::optional<std::string> reason;  // for Stopped, when the manager tells one
  // For Running: the service's main process, when the manager tells it (systemd does; launchd's
  // status here does not).
  std::optional<pid_t> main_pid;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Registers the service (replacing a registration of the same label).
  virtual std::expected<void, std::string> install(const InstallRequest& request) = 0;
  // Removes the registration and its file. Succeeds for a label that is not registered: only a
  // client that cannot be run is a failure.
  virtual std::expected<void, std::string> uninstall(const ServiceLabel& label) = 0;
  virtual std::expected<void, std::string> start(const ServiceLabel& label) = 0;
  virtual std::expected<void, std::string> stop(const ServiceLabel& label) = 0;
  // Asks the service's main process alone for a hand-over (SIGUSR1): the daemon lets go of its
  // services and of its data directory and waits for its stop. Fails when nothing runs.
  virtual std::expected<void, std::string> hand_over(const ServiceLabel& label) = 0;
  virtual std::expected<ServiceState, std::string> status(const ServiceLabel& label) = 0;
};

// The manager of this host, per user: systemd's user units on Linux, in {XDG_CONFIG_HOME or
// ~/.config}/systemd/user; launchd's agents on macOS, in ~/Library/LaunchAgents. Fails with
// "no home directory" when the user has none (and, on Linux, XDG_CONFIG_HOME is not absolute).
std::expected<std::unique_ptr<ServiceManager>, std::string> native_service_manager();

}  // namespace corvane::desktop
