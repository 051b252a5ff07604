// The pass and its steps with real processes, real markers and real sockets.
#include "reconciler/loop/reconcile_pass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>

#include "reconciler/loop/loop_fixture.h"
#include "reconciler/loop/reconcile_step.h"
#include "util/log.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Kind = ReconcileAction::Kind;
using testing::eventually;
using testing::process_gone;

class PassTest : public testing::LoopFixture {};

TEST_F(PassTest, StartsWhatIsMissingLeavesWhatRunsAndStopsWhatLeftTheManifest) {
  log::CaptureSink sink;
  Service sleeper = script_service("sleeper", "exec sleep 60");
  set_services({sleeper});

  std::vector<ReconcileResult> first = pass();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].action, ReconcileAction(Kind::Start));
  EXPECT_TRUE(first[0].success) << first[0].error.value_or("");
  EXPECT_EQ(first[0].previous_state, ServiceState::Stopped);
  EXPECT_EQ(first[0].new_state, ServiceState::Running);
  const std::uint32_t pid = pid_of("sleeper");
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(LoopState::last_pass(reconciler()).get().has_value());

  std::vector<ReconcileResult> second = pass();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].action, ReconcileAction(Kind::Nothing));
  EXPECT_EQ(second[0].previous_state, ServiceState::Running);
  EXPECT_EQ(pid_of("sleeper"), pid);
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "Discovered 1 running instances"));
  EXPECT_TRUE(sink.contains(log::Level::Debug, kReconcilerTarget, "No action needed for service: sleeper"));

  // No manifest: nothing is stopped.
  reconciler().set_manifest(nullptr);
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "No manifest set, skipping reconciliation"));
  EXPECT_FALSE(process_gone(pid));

  // A manifest without the service: its instance is an orphan.
  set_services({});
  std::vector<ReconcileResult> third = pass();
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].action, ReconcileAction(Kind::Stop));
  EXPECT_TRUE(third[0].success) << third[0].error.value_or("");
  EXPECT_EQ(third[0].previous_state, ServiceState::Running);
  EXPECT_EQ(third[0].new_state, ServiceState::Stopped);
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "Stopping orphaned service: sleeper"));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(marker("sleeper"));
}

TEST_F(PassTest, StoppedOnRequestOrBusyServicesAreLeftAlone) {
  log::CaptureSink sink;
  set_services({script_service("asked", "exec sleep 60"), script_service("busy", "exec sleep 60")});
  reconciler().request_stop("asked");
  std::optional<async::KeyedMutex::Guard> held = reconciler().service_locks().try_lock("busy");
  ASSERT_TRUE(held);

  std::vector<ReconcileResult> results = pass();
  ASSERT_EQ(results.size(), 2u);
  for (const ReconcileResult& result : results) {
    EXPECT_EQ(result.action, ReconcileAction(Kind::Nothing)) << result.service_name;
    EXPECT_TRUE(result.success);
  }
  EXPECT_FALSE(marker("asked"));
  EXPECT_FALSE(marker("busy"));
  EXPECT_TRUE(sink.contains(log::Level::Debug, kReconcilerTarget,
                            "Service 'asked' was intentionally stopped, not auto-restarting"));
  EXPECT_TRUE(sink.contains(log::Level::Debug, kReconcilerTarget,
                            "Service 'busy' has an operation in progress, nothing decided"));
  held.reset();
  EXPECT_TRUE(find(pass(), "busy", Kind::Start));
}

TEST_F(PassTest, AChangedDefinitionRestartsOnceWithTheManifestsDefinition) {
  log::CaptureSink sink;
  Service service = script_service("svc", "exec sleep 60");
  set_services({service});
  pass();
  const std::uint32_t before = pid_of("svc");
  ASSERT_NE(before, 0u);

  service.config.binary()->env["MODE"] = "two";
  set_services({service});
  std::vector<ReconcileResult> results = pass();
  const ReconcileResult* restart = find(results, "svc", Kind::Restart);
  ASSERT_NE(restart, nullptr);
  EXPECT_TRUE(restart->success) << restart->error.value_or("");
  EXPECT_TRUE(sink.contains(log::Level::Info, kControllerTarget, "Restarting service: svc"));
  EXPECT_TRUE(eventually([&] { return process_gone(before); }));
  std::optional<InstanceMarker> after = marker("svc");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->service_runtime_hash, service.calculate_runtime_hash());
  EXPECT_EQ(after->process->env.at("MODE"), "two");
  EXPECT_EQ(after->restart, RestartInfo{});  // a change of definition starts a fresh record

  // The restarted instance matches the manifest: no restart loop.
  std::vector<ReconcileResult> again = pass();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].action, ReconcileAction(Kind::Nothing));
}

TEST_F(PassTest, UnhealthyInstanceIsRestartedByPolicyUntilTheLimit) {
  log::CaptureSink sink;
  Service service = script_service("sick", "exec sleep 60");
  service.health_check.delay = "0s";
  service.health_check.interval = "1h";
  service.health_check.method.shape = HealthCheckMethod::Tcp{testing::free_port()};  // nobody listens
  service.health_check.retries = 1;
  service.restart = RestartConfig{RestartMode::Limited, 1, "0s", "1m"};
  set_services({service});
  pass();  // start
  const std::uint32_t first = pid_of("sick");

  std::vector<ReconcileResult> checked = pass();
  ASSERT_TRUE(find(checked, "sick", Kind::HealthCheck));
  EXPECT_TRUE(checked[0].success);
  ASSERT_EQ(marker("sick")->health.status.kind(), HealthStatus::Kind::Unhealthy);

  std::vector<ReconcileResult> restarted = pass();
  const ReconcileResult* restart = find(restarted, "sick", Kind::Restart);
  ASSERT_NE(restart, nullptr);
  EXPECT_TRUE(restart->success) << restart->error.value_or("");
  std::optional<InstanceMarker> after = marker("sick");
  ASSERT_TRUE(after);
  EXPECT_NE(after->process->pid, first);
  EXPECT_EQ(after->restart.count, 1u);
  EXPECT_EQ(after->restart.consecutive_failures, 1u);
  EXPECT_TRUE(after->restart.last_restart.has_value());
  EXPECT_EQ(after->health.status.kind(), HealthStatus::Kind::Unknown);

  ASSERT_TRUE(find(pass(), "sick", Kind::HealthCheck));  // the new instance is checked, unhealthy again
  sink.clear();
  std::vector<ReconcileResult> limited = pass();
  ASSERT_TRUE(find(limited, "sick", Kind::Nothing));
  EXPECT_TRUE(sink.contains(log::Level::Debug, kPolicyTarget, "Restarts not allowed: mode=Limited, attempts=1/1"));
  EXPECT_EQ(pid_of("sick"), after->process->pid);
}

// A service that opens its port a while after its start fails its first checks; it is restarted
// for its health only after `retries` failed checks in a row, and never with retries 0.
TEST_F(PassTest, AHealthRestartWaitsForRetriesFailedChecksInARow) {
  const std::filesystem::path gate = tmp_ / "open";
  auto checked_by_port = [&](const std::string& name, std::uint32_t retries, bool gated) {
    const std::uint16_t port = testing::free_port();
    const std::string serve = "exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1";
    Service service = script_service(
        name, gated ? "while [ ! -e '" + gate.native() + "' ]; do sleep 0.05; done; " + serve : "exec sleep 60");
    service.config.binary()->port = port;
    service.health_check.delay = "0s";
    service.health_check.interval = "0s";  // a check at every pass
    service.health_check.method.shape = HealthCheckMethod::Tcp{std::nullopt};
    service.health_check.retries = retries;
    service.restart = RestartConfig{RestartMode::Always, 0, "0s", "1m"};
    return service;
  };
  const Service late = checked_by_port("late", 3, true);
  set_services({late, checked_by_port("twice", 2, false), checked_by_port("never", 0, false)});
  pass();  // starts all three
  const std::uint32_t late_pid = pid_of("late"), twice_pid = pid_of("twice"), never_pid = pid_of("never");

  for (std::uint32_t failures : {1u, 2u}) {
    std::vector<ReconcileResult> results = pass();
    for (const char* name : {"late", "twice", "never"}) {
      ASSERT_TRUE(find(results, name, Kind::HealthCheck)) << name << " after " << failures;
      std::optional<InstanceMarker> m = marker(name);
      EXPECT_EQ(m->health.status.kind(), HealthStatus::Kind::Unhealthy) << name;
      EXPECT_EQ(m->health.consecutive_failures, failures) << name;  // the record is written after every check
    }
  }
  // late opens its port after two failed checks: healthy again, never restarted.
  testing::write_file(gate, "");
  ASSERT_TRUE(testing::eventually([&] { return testing::accepts_connections(*late.config.binary()->port); }));
  std::vector<ReconcileResult> third = pass();
  EXPECT_TRUE(find(third, "late", Kind::HealthCheck));
  EXPECT_EQ(marker("late")->health.status, HealthStatus::healthy());
  EXPECT_EQ(marker("late")->health.consecutive_failures, 0u);
  EXPECT_TRUE(find(third, "twice", Kind::Restart));  // two failed checks are its limit
  EXPECT_TRUE(find(third, "never", Kind::HealthCheck));

  for (int round = 0; round < 3; ++round) EXPECT_FALSE(find(pass(), "never", Kind::Restart));
  EXPECT_GE(marker("never")->health.consecutive_failures, 5u);
  EXPECT_EQ(pid_of("never"), never_pid);
  EXPECT_EQ(pid_of("late"), late_pid);
  EXPECT_NE(pid_of("twice"), twice_pid);
}

// A worker without a port whose manifest gives no check has none to run: its health stays
// unknown. A check that the manifest gives but that has nothing to probe records its reason, and
// no restart follows from it (none would give the instance a port).
TEST_F(PassTest, AServiceWithNothingToProbeIsNeverRestartedForItsHealth) {
  Service worker = script_service("worker", "exec sleep 60");
  worker.health_check = HealthCheckConfig::defaults();
  worker.restart = RestartConfig{RestartMode::Always, 0, "0s", "1m"};
  Service given = script_service("given", "exec sleep 60");
  given.health_check.delay = "0s";
  given.health_check.interval = "0s";  // a check at every pass
  given.health_check.retries = 1;
  given.restart = worker.restart;
  set_services({worker, given});
  pass();  // starts both
  const std::uint32_t worker_pid = pid_of("worker"), given_pid = pid_of("given");
  ASSERT_NE(worker_pid, 0u);

  for (int round = 0; round < 5; ++round) {
    std::vector<ReconcileResult> results = pass();
    EXPECT_TRUE(find(results, "worker", Kind::Nothing)) << "round " << round;
    EXPECT_TRUE(find(results, "given", Kind::HealthCheck)) << "round " << round;
  }
  EXPECT_EQ(marker("worker")->health.status, HealthStatus::unknown());
  EXPECT_EQ(marker("given")->health.status, HealthStatus::unhealthy("No HTTP endpoint configured"));
  EXPECT_EQ(pid_of("worker"), worker_pid);
  EXPECT_EQ(pid_of("given"), given_pid);
  // A check on request probes nothing either: the health is what it was.
  Result<HealthInfo> asked = run(reconciler().check_health_service("worker"));
  ASSERT_TRUE(asked) << asked.error().to_string();
  EXPECT_EQ(asked->status, HealthStatus::unknown());
}

TEST_F(PassTest, ACheckThatCannotRunRecordsUnhealthyAndKeepsTheServiceRunning) {
  log::CaptureSink sink;
  Service service = script_service("logged", "exec sleep 60");
  service.health_check.delay = "0s";
  service.health_check.method.shape = HealthCheckMethod::LogPattern{"ready", true};
  service.restart.mode = RestartMode::Never;
  set_services({service});
  pass();
  std::optional<InstanceMarker> started = marker("logged");
  ASSERT_TRUE(started);
  // The log file turns into something that cannot be read: the check itself fails.
  const std::filesystem::path log = started->process->stdout_path;
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(log); }));
  std::filesystem::remove(log);
  std::filesystem::create_directory(log);

  std::vector<ReconcileResult> results = pass();
  ASSERT_EQ(results.size(), 1u);  // no orphan stop follows
  EXPECT_EQ(results[0].action, ReconcileAction(Kind::HealthCheck));
  EXPECT_TRUE(results[0].success);
  EXPECT_TRUE(sink.contains_text("Health check failed for logged: "));
  std::optional<InstanceMarker> after = marker("logged");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->health.status.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_EQ(after->health.consecutive_failures, 1u);
  ASSERT_TRUE(after->health.next_check.has_value());  // rescheduled, not due at every pass
  EXPECT_EQ(after->process->pid, started->process->pid);
  EXPECT_TRUE(find(pass(), "logged", Kind::Nothing));
}

// A program that ends by itself is started again only as its restart policy allows, the record
// carried from one instance to the next: the first restart at once, the next after the backoff;
// one that the policy keeps down has no marker and shows as Failed with its record.
TEST_F(PassTest, AProgramThatEndedIsStartedAgainOnlyAsItsPolicyAllows) {
  struct Case {
    const char* name;
    RestartMode mode;
    std::uint32_t attempts;
    std::string delay;
    std::vector<bool> restarted;  // at each end, in turn
  };
  const Case cases[] = {
      {"never", RestartMode::Never, 3, "0s", {false}},
      {"limited", RestartMode::Limited, 2, "0s", {true, true, false}},
      {"always", RestartMode::Always, 0, "1h", {true, false}},  // the second restart waits an hour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service = script_service(c.name, "exit 0");
    service.restart.mode = c.mode;
    service.restart.attempts = c.attempts;
    service.restart.delay = c.delay;
    service.restart.max_delay = "2h";
    set_services({service});
    ASSERT_TRUE(find(pass(), c.name, Kind::Start));
    std::uint32_t pid = pid_of(c.name);
    std::uint32_t count = 0;
    for (bool restarted : c.restarted) {
      ASSERT_TRUE(eventually([&] { return process_gone(pid); }));
      std::vector<ReconcileResult> again = pass();
      ASSERT_EQ(again.size(), 1u);
      EXPECT_TRUE(again[0].success) << again[0].error.value_or("");
      EXPECT_EQ(again[0].previous_state, ServiceState::Stopped);
      if (!restarted) {
        EXPECT_EQ(again[0].action, ReconcileAction(Kind::Nothing));
        EXPECT_EQ(again[0].new_state, ServiceState::Failed);
        EXPECT_FALSE(marker(c.name));
        break;
      }
      EXPECT_EQ(again[0].action, ReconcileAction(Kind::Start));
      std::optional<InstanceMarker> started = marker(c.name);
      ASSERT_TRUE(started);
      EXPECT_EQ(started->restart.count, ++count);
      ASSERT_NE(started->process->pid, pid);
      pid = started->process->pid;
    }
    std::optional<ServiceInstance> shown = run(reconciler().get_service(c.name));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status.state, ServiceState::Failed);
    EXPECT_EQ(shown->status.restart.count, count);
    EXPECT_EQ(pass()[0].new_state, ServiceState::Failed);  // and it stays down
    EXPECT_FALSE(marker(c.name));
  }
}

// The record of a restart is in the fresh marker before the program runs: whoever finds the
// instance ended (a pass, the step its end wakes, a query) reads the record of that very start.
TEST_F(PassTest, ARestartsRecordIsInTheMarkerBeforeItsProgramRuns) {
  const std::filesystem::path seen = tmp_ / "seen-markers";
  const std::string marker_file = reconciler().store()->marker_path("copy").native();
  Service service = script_service(
      "copy", "cat '" + marker_file + "' >> '" + seen.native() + "'\necho >> '" + seen.native() + "'\nexit 0");
  service.restart.mode = RestartMode::Limited;
  service.restart.attempts = 2;
  service.restart.delay = "0s";
  set_services({service});
  ASSERT_TRUE(find(pass(), "copy", Kind::Start));
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    const std::uint32_t pid = pid_of("copy");
    ASSERT_TRUE(eventually([&] { return pid == 0 || process_gone(pid); }));
    ASSERT_TRUE(find(pass(), "copy", Kind::Start));
  }
  ASSERT_TRUE(eventually([&] { return process_gone(pid_of("copy")); }));

  // What each run found in its own marker, in turn.
  const std::string text = testing::read_file(seen);
  std::vector<int> counts;
  const std::regex count(R"("count"\s*:\s*([0-9]+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), count); it != std::sregex_iterator(); ++it) {
    counts.push_back(std::stoi((*it)[1]));
  }
  EXPECT_EQ(counts, (std::vector<int>{0, 1, 2}));
}

// A step woken by an end may start a service while a pass is under way; that pass then leaves the
// service to the next one, so that a program that ends at once starts at most once a pass.
TEST_F(PassTest, AServiceThatAStepStartedSinceThePassBeganIsLeftToTheNextPass) {
  log::CaptureSink sink;
  set_services({script_service("crash", "exit 0")});
  LoopState::notes(reconciler()).step_started("crash", reconciler().clock().steady() + std::chrono::hours(1));
  std::vector<ReconcileResult> results = pass();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].action, ReconcileAction(Kind::Nothing));
  EXPECT_FALSE(marker("crash"));
  EXPECT_TRUE(sink.contains_text("Service 'crash' was started since this pass began; the next pass reconciles it"));

  LoopState::notes(reconciler()).step_started("crash", reconciler().clock().steady() - std::chrono::seconds(1));
  EXPECT_TRUE(find(pass(), "crash", Kind::Start));
}

// A service its policy keeps down after its end starts afresh when it is left out of the manifest
// and comes back with the same definition.
TEST_F(PassTest, AServiceKeptDownStartsAgainOnceLeftOutAndBroughtBack) {
  Service service = script_service("once", "exit 0");
  service.restart.mode = RestartMode::Never;
  Service other = script_service("other", "exec sleep 60");
  set_services({service, other});
  ASSERT_TRUE(find(pass(), "once", Kind::Start));
  const std::uint32_t pid = pid_of("once");
  ASSERT_TRUE(eventually([&] { return process_gone(pid); }));
  const std::vector<ReconcileResult> after_end = pass();
  const ReconcileResult* down = find(after_end, "once", Kind::Nothing);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->new_state, ServiceState::Failed);

  set_services({other});
  pass();
  set_services({service, other});
  EXPECT_TRUE(find(pass(), "once", Kind::Start));
}

// A start that fails is shown: the service is Failed with the start's error text in the detail,
// the list and the status counts, at every pass that fails, until a start succeeds.
TEST_F(PassTest, AFailedStartShowsAsFailedWithItsErrorUntilAStartSucceeds) {
  auto holder = std::make_unique<testing::LoopbackListener>();  // the test's own socket on the port
  const std::uint16_t port = holder->port();
  Service service = script_service("held", "exec sleep 60");
  service.config.binary()->port = port;
  set_services({service, script_service("fine", "exec sleep 60")});
  const std::string error = fmt::format("Service 'held' error: Port {} is already in use by an unknown process", port);

  for (int round = 0; round < 2; ++round) {
    std::vector<ReconcileResult> results = pass();
    const ReconcileResult* start = find(results, "held", Kind::Start);
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->success);
    EXPECT_EQ(start->error, error);
    std::optional<ServiceInstance> held = run(reconciler().get_service("held"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status.state, ServiceState::Failed);
    EXPECT_EQ(held->status.error_message, error);
    EXPECT_EQ(held->status.port, port);
    for (const ServiceInstance& listed : run(reconciler().list_services())) {
      EXPECT_EQ(listed.status.state, listed.service.name == "held" ? ServiceState::Failed : ServiceState::Running);
      EXPECT_EQ(listed.status.error_message.has_value(), listed.service.name == "held");
    }
    ReconcilerStatus status = run(reconciler().get_status());
    EXPECT_EQ(status.services_failed, 1u);
    EXPECT_EQ(status.services_running, 1u);
  }

  holder.reset();
  ASSERT_TRUE(find(pass(), "held", Kind::Start)->success);
  std::optional<ServiceInstance> held = run(reconciler().get_service("held"));
  EXPECT_EQ(held->status.state, ServiceState::Running);
  EXPECT_EQ(held->status.error_message, std::nullopt);
  EXPECT_EQ(run(reconciler().get_status()).services_failed, 0u);
  // Once its instance is gone it is a stopped service again, not the failure of a start long past.
  const std::uint32_t pid = pid_of("held");
  ::kill(-static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(eventually([&] { return process_gone(pid); }));
  ASSERT_TRUE(reconciler().store()->delete_marker("held"));
  EXPECT_EQ(run(reconciler().get_service("held"))->status.state, ServiceState::Stopped);
}

// What a service shows is about its current definition: a start error goes with a changed
// definition and with a stop of the loop; a service that waits for a dependency shows the step's
// reason (state Stopped), written to the log once per reason and once at its end.
TEST_F(PassTest, WhatAServiceShowsIsAboutItsCurrentDefinition) {
  log::CaptureSink sink;
  auto holder = std::make_unique<testing::LoopbackListener>();
  Service db = script_service("db", "exec sleep 60");
  db.config.binary()->port = holder->port();
  Service app = script_service("app", "exec sleep 60");
  app.depends_on = {"db"};
  const std::string taken =
      fmt::format("Service 'db' error: Port {} is already in use by an unknown process", holder->port());
  const std::string waits = "Waiting for dependency: dependency 'db' is not running (state: Failed)";
  const std::string pending = "Waiting for dependency: dependency 'db' health check pending";
  using Shown = std::pair<ServiceState, std::optional<std::string>>;
  auto shown = [&](const std::string& name) {
    std::optional<ServiceInstance> one = run(reconciler().get_service(name));
    EXPECT_TRUE(one) << name;
    for (const ServiceInstance& listed : run(reconciler().list_services())) {
      if (listed.service.name != name) continue;
      EXPECT_EQ(listed.status.error_message, one->status.error_message) << name;
    }
    return one ? Shown{one->status.state, one->status.error_message} : Shown{};
  };
  auto lines = [&](std::string_view start) {
    std::size_t n = 0;
    for (const log::Event& e : sink.events()) n += e.message.starts_with(start);
    return n;
  };
  Service changed = db;
  changed.config.binary()->env["MODE"] = "2";

  struct Step {
    const char* what;
    std::function<void()> act;
    Shown db, app;
    bool steady = true;  // the next pass meets the same reason again
  } steps[] = {
      {"two passes while db's port is taken",
       [&] {
         set_services({db, app});
         pass();
         pass();
       },
       {ServiceState::Failed, taken},
       {ServiceState::Stopped, waits}},
      {"db's definition changes",
       [&] {
         set_services({changed, app});
       },
       {ServiceState::Stopped, std::nullopt},
       {ServiceState::Stopped, waits},
       false},
      {"the changed definition fails too",
       [&] {
         pass();  // (app's step may look at db before db's start has failed)
         pass();
       },
       {ServiceState::Failed, taken},
       {ServiceState::Stopped, waits}},
      {"the loop stops",
       [&] {
         EXPECT_TRUE(run(reconciler().stop()));
         LoopState::loop(reconciler()).renew_token();  // the passes below act again
       },
       {ServiceState::Stopped, std::nullopt},
       {ServiceState::Stopped, std::nullopt},
       false},
      {"db starts; app waits for its first check",
       [&] {
         holder.reset();
         pass();
         pass();
       },
       {ServiceState::Running, std::nullopt},
       {ServiceState::Stopped, pending}},
  };
  for (Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(shown("db"), step.db);
    EXPECT_EQ(shown("app"), step.app);
    if (!step.steady) continue;
    // A reason is written when it begins or changes, not at every pass that meets it again.
    const std::size_t written = lines("Service 'app' waiting for dependency: ");
    pass();
    EXPECT_EQ(lines("Service 'app' waiting for dependency: "), written);
  }
  EXPECT_EQ(lines("Service 'app' waiting for dependency: dependency 'db' health check pending"), 1u);
  app.depends_on.clear();
  set_services({changed, app});
  pass();
  EXPECT_EQ(lines("Service 'app' no longer waits after "), 1u);
  EXPECT_EQ(shown("app"), Shown(ServiceState::Running, std::nullopt));
}

TEST_F(PassTest, OnlyARunningHealthyInstanceOfTheDefinitionWithNoCheckDueIsSettledWithoutAStep) {
  Service service = script_service("svc", "exec sleep 60");
  service.health_check.method.shape = HealthCheckMethod::Tcp{9};  // a check with something to probe
  struct Case {
    const char* what;
    std::function<void(ServiceInstance&, InstanceMarker&)> change;
    bool settled;
  };
  const std::vector<Case> cases = {
      {"healthy, check in an hour", [](ServiceInstance&, InstanceMarker&) {}, true},
      {"never checked, check in an hour",
       [](ServiceInstance&, InstanceMarker& m) { m.health.status = HealthStatus::unknown(); }, true},
      {"failed", [](ServiceInstance& i, InstanceMarker&) { i.status.state = ServiceState::Failed; }, false},
      {"unhealthy once, below its retries",
       [](ServiceInstance&, InstanceMarker& m) {
         m.health.status = HealthStatus::unhealthy("down");
         m.health.consecutive_failures = 1;
       },
       true},
      {"unhealthy for its retries",
       [](ServiceInstance&, InstanceMarker& m) {
         m.health.status = HealthStatus::unhealthy("down");
         m.health.consecutive_failures = 3;
       },
       false},
      {"check due", [](ServiceInstance&, InstanceMarker& m) { m.health.next_check = now_utc() - 1s; }, false},
      {"no check scheduled", [](ServiceInstance&, InstanceMarker& m) { m.health.next_check.reset(); }, false},
      {"definition changed", [](ServiceInstance&, InstanceMarker& m) { m.service_runtime_hash = "0123"; }, false},
  };
  for (const Case& c : cases) {
    ServiceInstance instance{service, ServiceStatus{}};
    instance.status.state = ServiceState::Running;
    InstanceMarker marker;
    marker.service_name = "svc";
    marker.service_runtime_hash = service.calculate_runtime_hash();
    marker.health.status = HealthStatus::healthy();
    marker.health.next_check = now_utc() + 1h;
    c.change(instance, marker);
    std::optional<ReconcileResult> result = settled_step(reconciler(), "svc", service, instance, marker);
    ASSERT_EQ(result.has_value(), c.settled) << c.what;
    if (!result) continue;
    EXPECT_EQ(result->action, ReconcileAction(Kind::Nothing)) << c.what;
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->previous_state, ServiceState::Running);
    EXPECT_EQ(result->new_state, ServiceState::Running);
  }
}

// The starts of one pass look for unrecorded processes in one reading of the process table; a
// start outside a pass reads it itself.
TEST_F(PassTest, TheStartsOfAPassShareOneReadingOfTheProcessTable) {
  auto env = std::make_shared<testing::CountingEnv>();
  reconciler_.emplace(build(config(), Clock::system(), env).value());
  set_services({script_service("one", "exec sleep 60"), script_service("two", "exec sleep 60"),
                script_service("three", "exec sleep 60")});
  std::vector<ReconcileResult> results = pass();
  ASSERT_EQ(results.size(), 3u);
  for (const ReconcileResult& result : results) {
    EXPECT_EQ(result.action, ReconcileAction(Kind::Start)) << result.service_name;
    EXPECT_TRUE(result.success) << result.service_name << ": " << result.error.value_or("");
  }
  EXPECT_EQ(env->table.scans.load(), 1);

  Service alone = script_service("alone", "exec sleep 60");
  ASSERT_TRUE(run(reconciler().start_instance(alone)));
  EXPECT_EQ(env->table.scans.load(), 2);
}

TEST(UnmetDependencyTest, FirstProblemOfTheDependencyGivesTheReason) {
  auto instance = [](ServiceState state, HealthStatus health) {
    ServiceInstance i;
    i.status.state = state;
    i.status.health.status = std::move(health);
    return std::optional<ServiceInstance>(std::move(i));
  };
  struct Case {
    std::optional<ServiceInstance> found;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {std::nullopt, "dependency 'db' not found"},
      {instance(ServiceState::Stopped, HealthStatus::healthy()), "dependency 'db' is not running (state: Stopped)"},
      {instance(ServiceState::Downloading, HealthStatus()), "dependency 'db' is not running (state: Downloading)"},
      {instance(ServiceState::Running, HealthStatus()), "dependency 'db' health check pending"},
      {instance(ServiceState::Running, HealthStatus::unhealthy("HTTP 503")), "dependency 'db' is unhealthy: HTTP 503"},
      {instance(ServiceState::Running, HealthStatus::healthy()), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(unmet_dependency("db", c.found), c.reason);
}

}  // namespace
}  // namespace corvane
