// ServiceCommands: the daemon installer's five commands that the page calls by their bare names
// through the bridge (app_commands.h):
//
//   "setup_daemon_service"      the install road, with its events           null
//   "check_service_status"      registered? and then, only if so, answering? a ServiceStatus
//   "cleanup_daemon_service"    a stop (its outcome dropped), then the uninstall   null
//   "stop_daemon_service_cmd"   the stop                                     null
//   "start_daemon_service_cmd"  the start, without waiting for health        null
//
// Names are compared exactly, case included; any other name is not taken. The call's arguments are
// not read. Each call runs at once on a thread of its own (never the caller's) and is answered
// when its operation ends: with the value's JSON text, or with the installer's error text
// unchanged (such as "Failed to stop service: {error}"). Status checks run one at a time: a
// "check_service_status" that comes while one runs waits for the next, which begins when the
// running one ends and answers every call that came meanwhile. No answer is a reading taken
// before its call, and a burst of calls costs one thread and at most two queries of the service
// manager.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

#include "service/daemon_service.h"
#include "service/service_installer.h"
#include "service/worker_threads.h"
#include "shell/app_commands.h"

namespace corvane::desktop {

// The shell's own record of the daemon's state, written compactly in this order:
// {"installed":true,"running":false}. `running` is false whenever `installed` is.
struct ServiceStatus {
  bool installed = false;  // the service manager knows the label
  bool running = false;    // the daemon answered the health probe
};
std::string to_json_text(const ServiceStatus& status);

class ServiceCommands : public AppCommandHandler {
 public:
  // The install road of "setup_daemon_service" with the events it sends.
  using InstallRoad = std::function<std::expected<void, std::string>(EventSink&)>;
  // `installer` and `events` must outlive the handler; its destructor waits for calls still running.
  // `setup`, when given, is the road "setup_daemon_service" runs instead of the installer's own (the
  // shell's, which hands its embedded orchestrator over: startup/daemon_handover.h).
  ServiceCommands(DaemonInstaller& installer, EventSink& events, InstallRoad setup = {})
      : installer_(installer), events_(events), setup_(std::move(setup)) {}

  bool dispatch(std::string_view name, const nlohmann::json& args, Answer answer) override;

 private:
  BridgeReply run(std::string_view name);
  // Adds `answer` to the callers of the next status check, starting the checks when none runs.
  void check_status(Answer answer);
  // Runs status checks one after the other while calls wait, each for the calls that came before it.
  void run_status_checks();

  DaemonInstaller& installer_;
  EventSink& events_;
  InstallRoad setup_;
  std::mutex status_mutex_;
  bool status_running_ = false;
  std::vector<Answer> status_callers_;  // of the next check
  WorkerThreads workers_;               // last: joined before the references above go
};

}  // namespace corvane::desktop
