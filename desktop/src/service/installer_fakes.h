// For the tests of the installer and its commands: a service manager that records what it is asked
// and answers as told, an event sink that records, and the ports that tie them to an installer
// whose pauses take no time. Thread-safe, since commands run on threads of their own.
#pragma once

#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/daemon_probe.h"
#include "service/service_installer.h"
#include "testing/shared_list.h"

namespace corvane::desktop::testing {

struct ManagerScript {
  std::expected<ServiceState, std::string> status = ServiceState{ServiceState::Kind::NotInstalled, std::nullopt};
  std::expected<void, std::string> install, uninstall, start, stop, hand_over;
};

// What the fakes saw, in order: "status", "install {program}", "uninstall", "start", "stop",
// "hand_over", "probe", "pause {ms}".
class Record {
 public:
  void add(std::string entry) { entries_.add(std::move(entry)); }
  std::vector<std::string> entries() const { return entries_.items(); }
  void add_request(InstallRequest request) { requests_.add(std::move(request)); }
  std::vector<InstallRequest> requests() const { return requests_.items(); }

 private:
  corvane::testing::SharedList<std::string> entries_;
  corvane::testing::SharedList<InstallRequest> requests_;
};

class FakeManager : public ServiceManager {
 public:
  FakeManager(ManagerScript script, Record& record) : script_(std::move(script)), record_(record) {}
  std::expected<void, std::string> install(const InstallRequest& request) override {
    record_.add("install " + request.program.native());
    record_.add_request(request);
    return script_.install;
  }
  std::expected<void, std::string> uninstall(const ServiceLabel&) override {
    return note("uninstall", script_.uninstall);
  }
  std::expected<void, std::string> start(const ServiceLabel&) override { return note("start", script_.start); }
  std::expected<void, std::string> stop(const ServiceLabel&) override { return note("stop", script_.stop); }
  std::expected<void, std::string> hand_over(const ServiceLabel&) override {
    return note("hand_over", script_.hand_over);
  }
  std::expected<ServiceState, std::string> status(const ServiceLabel&) override {
    record_.add("status");
    return script_.status;
  }

 private:
  std::expected<void, std::string> note(const char* what, const std::expected<void, std::string>& outcome) {
    record_.add(what);
    return outcome;
  }
  ManagerScript script_;
  Record& record_;
};

// The probe's answers in order; false once they are used up.
class ScriptedProbe {
 public:
  explicit ScriptedProbe(std::vector<bool> answers = {}) : answers_(answers.begin(), answers.end()) {}
  bool next() {
    std::lock_guard lock(mu_);
    if (answers_.empty()) return false;
    const bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

 private:
  std::mutex mu_;
  std::deque<bool> answers_;
};

class RecordingSink : public EventSink {
 public:
  void send(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::string(event) + " " + payload.get<std::string>());
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// Ports over the fakes: the manager from `script`, a listener on the daemon's port that is ours
// (this process) and the unit's own,
// the probe, pauses that only record, and `base` as the daemon's base directory.
inline InstallerPorts fake_ports(ManagerScript script, Record& record, ScriptedProbe& probe,
                                 std::filesystem::path base) {
  return {.service_manager = [script, &record]() -> std::expected<std::unique_ptr<ServiceManager>, std::string> {
            return std::make_unique<FakeManager>(script, record);
          },
          .listener =
              [] {
                return PortListener{PortListener::Kind::Ours, kDaemonApiPort, "", ::getpid()};
              },
          .probe =
              [&record, &probe] {
                record.add("probe");
                return probe.next();
              },
          .pause = [&record](std::chrono::milliseconds d) { record.add("pause " + std::to_string(d.count())); },
          .daemon_base = [base]() -> std::expected<std::filesystem::path, std::string> { return base; },
          .unit_process = [](pid_t) { return true; }};
}

}  // namespace corvane::desktop::testing
