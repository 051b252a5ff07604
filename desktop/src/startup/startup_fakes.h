// Fakes of the start-up's surroundings that write what happens to them, in order, into one
// transcript: console lines ("out …", "err …"), events ("event {name} {payload}"), dialogs
// ("dialog {kind} {buttons} {title}: {text}"), pauses ("pause {ms}"), the orchestrator's calls and
// the process's end ("exit {status}").
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/daemon_service.h"
#include "startup/console.h"
#include "startup/dialogs.h"
#include "startup/embedded_orchestrator.h"
#include "startup/graceful_shutdown.h"
#include "startup/startup_task.h"
#include "testing/shared_list.h"

namespace corvane::desktop::testing {

class Transcript {
 public:
  void add(std::string line) { lines_.add(std::move(line)); }
  std::vector<std::string> lines() const { return lines_.items(); }

 private:
  corvane::testing::SharedList<std::string> lines_;
};

class FakeConsole : public Console {
 public:
  explicit FakeConsole(Transcript& t) : t_(t) {}
  void out(std::string_view line) override { t_.add("out " + std::string(line)); }
  void err(std::string_view line) override { t_.add("err " + std::string(line)); }

 private:
  Transcript& t_;
};

class FakeEvents : public EventSink {
 public:
  explicit FakeEvents(Transcript& t) : t_(t) {}
  void send(std::string_view event, const nlohmann::json& payload) override {
    t_.add("event " + std::string(event) + " " + payload.dump());
  }

 private:
  Transcript& t_;
};

class FakeDialogs : public Dialogs {
 public:
  explicit FakeDialogs(Transcript& t, bool answer = true) : t_(t), answer_(answer) {}
  bool ask(const MessageDialog& d) override {
    const char* kind = d.kind == DialogKind::Error ? "error" : d.kind == DialogKind::Warning ? "warning" : "info";
    t_.add(std::string("dialog ") + kind + (d.buttons == DialogButtons::YesNo ? " yes/no " : " ok ") + d.title + ": " +
           d.text);
    return answer_;
  }

 private:
  Transcript& t_;
  bool answer_;
};

class FakeOrchestrator : public EmbeddedOrchestrator {
 public:
  FakeOrchestrator(Transcript& t, std::expected<void, std::string> start, std::expected<void, std::string> stop)
      : t_(t), start_(std::move(start)), stop_(std::move(stop)) {}
  std::expected<void, std::string> start() override {
    t_.add("orchestrator start");
    return start_;
  }
  std::expected<void, std::string> stop() override {
    t_.add("orchestrator stop");
    return stop_;
  }
  std::expected<void, std::string> hand_over() override {
    t_.add("orchestrator hand_over");
    return hand_over_;
  }
  std::expected<void, std::string> hand_over_;
  std::optional<std::string> serve_error_;  // serve_api's failure, when set
  std::expected<ApiShutdownSender, std::string> serve_api() override {
    t_.add("orchestrator serve_api");
    if (serve_error_) return std::unexpected(*serve_error_);
    return [this] { t_.add("api shutdown fired"); };
  }

 private:
  Transcript& t_;
  std::expected<void, std::string> start_;
  std::expected<void, std::string> stop_;
};

// Makes FakeOrchestrators ("orchestrator create"), or fails with `create_error`; keeps each
// configuration it was given and the last orchestrator it made.
class FakeFactory : public OrchestratorFactory {
 public:
  FakeFactory(Transcript& t, std::optional<std::string> create_error, std::expected<void, std::string> start)
      : t_(t), create_error_(std::move(create_error)), start_(std::move(start)) {}
  std::expected<std::shared_ptr<EmbeddedOrchestrator>, std::string> create(OrchestratorConfig config) override {
    t_.add("orchestrator create");
    configs.push_back(config);
    if (create_error_) return std::unexpected(*create_error_);
    made = std::make_shared<FakeOrchestrator>(t_, start_, std::expected<void, std::string>{});
    made->serve_error_ = serve_error;
    return made;
  }
  std::optional<std::string> serve_error;
  std::vector<OrchestratorConfig> configs;
  std::shared_ptr<FakeOrchestrator> made;

 private:
  Transcript& t_;
  std::optional<std::string> create_error_;
  std::expected<void, std::string> start_;
};

// A fake of the process's end that records the status (and returns).
inline ShellExit recording_exit(Console& console, Transcript& t) {
  return {.console = console, .exit_process = [&t](int status) { t.add("exit " + std::to_string(status)); }};
}

// The start-up's surroundings as fakes writing into one transcript: runs the start-up task over a
// daemon and a factory of the caller's, its pauses recorded rather than waited.
struct StartupSurroundings {
  void run(DaemonService& daemon, OrchestratorFactory& factory) {
    run_startup_task({.daemon = daemon,
                      .factory = factory,
                      .dialogs = dialogs,
                      .events = events,
                      .slots = slots,
                      .exit = recording_exit(console, t),
                      .pause = [this](std::chrono::milliseconds p) { t.add("pause " + std::to_string(p.count())); }});
  }

  Transcript t;
  FakeConsole console{t};
  FakeEvents events{t};
  FakeDialogs dialogs{t};
  ShellSlots slots;
};

}  // namespace corvane::desktop::testing
