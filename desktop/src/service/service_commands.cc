/*
 * Takes the page's service commands by name and runs them on worker threads against the installer,
 * turning each outcome into a bridge reply. Most commands get a worker each, while status checks
 * go through a queue guarded by a mutex, which one worker drains in rounds. The answer is called
 * on the worker, outside the lock.
 */
#include "service/service_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace corvane::desktop {
namespace {

constexpr std::array<std::string_view, 5> kCommands = {"setup_daemon_service", "check_service_status",
                                                       "cleanup_daemon_service", "stop_daemon_service_cmd",
                                                       "start_daemon_service_cmd"};

BridgeReply null_or_error(const std::expected<void, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return "null";
}

}  // namespace

std::string to_json_text(const ServiceStatus& status) {
  nlohmann::ordered_json object;
  object["installed"] = status.installed;
  object["running"] = status.running;
  return object.dump();
}

bool ServiceCommands::dispatch(std::string_view name, const nlohmann::json&, Answer answer) {
  const auto known = std::find(kCommands.begin(), kCommands.end(), name);
  if (known == kCommands.end()) return false;
  if (*known == "check_service_status") {
    check_status(std::move(answer));
    return true;
  }
  // The worker gets the table's own entry, whose text lives as long as the program; `name` may be
  // gone by the time it runs.
  workers_.run([this, command = *known, answer = std::move(answer)] { answer(run(command)); });
  return true;
}

void ServiceCommands::check_status(Answer answer) {
  {
    std::lock_guard lock(status_mutex_);
    status_callers_.push_back(std::move(answer));
    // The worker already checking will find this answer in the queue, since it looks there again
    // before it stops.
    if (status_running_) return;
    status_running_ = true;
  }
  workers_.run([this] { run_status_checks(); });
}

void ServiceCommands::run_status_checks() {
  std::vector<Answer> callers;
  for (;;) {
    {
      std::lock_guard lock(status_mutex_);
      if (status_callers_.empty()) {
        // The flag falls under the same lock that saw the queue empty. Otherwise a call could
        // queue its answer in between, see a check running and wait for good.
        status_running_ = false;
        return;
      }
      callers.swap(status_callers_);
    }
    // Only the calls that came before this reading began get its answer; the others wait for the next.
    const BridgeReply reply = run("check_service_status");
    for (Answer& answer : callers) answer(reply);
    // The next swap hands this vector back as the queue, so answers left in it would be called a
    // second time.
    callers.clear();
  }
}

BridgeReply ServiceCommands::run(std::string_view name) {
  if (name == "setup_daemon_service") {
    return null_or_error(setup_ ? setup_(events_) : installer_.setup_daemon_service_internal(events_));
  }
  if (name == "check_service_status") {
    auto installed = installer_.is_service_installed();
    if (!installed) return std::unexpected(installed.error());
    // The probe is skipped for an unregistered daemon, which keeps `running` false whenever
    // `installed` is.
    ServiceStatus status{.installed = *installed, .running = *installed && installer_.is_daemon_healthy()};
    return to_json_text(status);
  }
  if (name == "cleanup_daemon_service") return null_or_error(installer_.cleanup_daemon_service());
  if (name == "stop_daemon_service_cmd") return null_or_error(installer_.stop_daemon_service());
  return null_or_error(installer_.start_daemon_service());
}

}  // namespace corvane::desktop
