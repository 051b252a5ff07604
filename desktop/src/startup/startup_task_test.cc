// The start-up task over fakes: every line, event, dialog and pause of each road, in order, and the
// process's end on the failure roads.
#include "startup/startup_task.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>

#include "orchestrator/data_dir_lock.h"
#include "startup/startup_fakes.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

using namespace corvane::desktop::testing;
using Lines = std::vector<std::string>;

class FakeDaemon : public DaemonService {
 public:
  FakeDaemon(std::expected<bool, std::string> installed, bool healthy, std::expected<void, std::string> waited)
      : installed_(std::move(installed)), healthy_(healthy), waited_(std::move(waited)) {}
  std::expected<bool, std::string> is_service_installed() override { return installed_; }
  bool is_daemon_healthy() override { return healthy_; }
  std::expected<void, std::string> wait_for_daemon_healthy(EventSink* events) override {
    if (events) events->send("service:health_check", "Waiting for service to become healthy");
    return waited_;
  }

 private:
  std::expected<bool, std::string> installed_;
  bool healthy_;
  std::expected<void, std::string> waited_;
};

class FakeFactory : public OrchestratorFactory {
 public:
  FakeFactory(Transcript& t, std::optional<std::string> create_error, std::expected<void, std::string> start)
      : t_(t), create_error_(std::move(create_error)), start_(std::move(start)) {}
  std::expected<std::shared_ptr<EmbeddedOrchestrator>, std::string> create(OrchestratorConfig config) override {
    t_.add("orchestrator create");
    configs.push_back(config);
    if (create_error_) return std::unexpected(*create_error_);
    made = std::make_shared<FakeOrchestrator>(t_, start_, std::expected<void, std::string>{});
    return made;
  }
  std::vector<OrchestratorConfig> configs;
  std::shared_ptr<FakeOrchestrator> made;

 private:
  Transcript& t_;
  std::optional<std::string> create_error_;
  std::expected<void, std::string> start_;
};

const std::expected<void, std::string> kOk;
std::unexpected<std::string> error(std::string text) { return std::unexpected(std::move(text)); }

const Lines kDetectingHead = {"pause 200", "out 🚀 Detecting Corvane service mode...", "out 🔍 Detecting service mode..."};
const Lines kEmbeddedDecided = {"out 💻 Using embedded Corvane mode", "out 📍 Service mode: embedded",
                                R"(event service:mode "embedded")", "out Starting embedded Corvane orchestrator...",
                                R"(event service:starting "Starting embedded Corvane...")", "orchestrator create"};
const Lines kEmbeddedStarted = {"orchestrator start", "out ✅ Embedded Corvane orchestrator started successfully",
                                "orchestrator serve_api", "out ✅ API server started on port 7340",
                                R"(event service:ready "Embedded Corvane is ready!")"};
const Lines kExternalDecided = {"out 📍 Service mode: external", R"(event service:mode "external")",
                                "out Using external Corvane service",
                                R"(event service:starting "Connecting to external Corvane...")",
                                R"(event service:health_check "Waiting for service to become healthy")"};

Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One start-up over fakes, everything it does written into `t`.
struct Startup {
  Startup(std::expected<bool, std::string> installed, bool healthy, std::expected<void, std::string> waited,
          std::optional<std::string> create_error, std::expected<void, std::string> start)
      : daemon(std::move(installed), healthy, std::move(waited)), factory(t, std::move(create_error), std::move(start)) {}

  void run() {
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
  FakeDaemon daemon;
  FakeFactory factory;
  ShellSlots slots;
};

class StartupTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  }
  std::filesystem::path data_dir() const { return dir / "data" / "com.corvaneapp.corvane"; }

  corvane::testing::TempDir dir;
};

TEST_F(StartupTaskTest, EachRoadInOrder) {
  const std::string boom = "Data directory is not writable";
  struct Case {
    std::string what;
    std::expected<bool, std::string> installed;
    bool healthy;
    std::expected<void, std::string> waited;
    std::optional<std::string> create_error;
    std::expected<void, std::string> start;
    Lines transcript;
    bool orchestrator_in_slot;
    bool sender_in_slot;
  };
  const Case cases[] = {
      {"not installed", false, false, kOk, std::nullopt, kOk,
       join({kDetectingHead, {"out ❌ No external service installation found"}, kEmbeddedDecided, kEmbeddedStarted}),
       true, true},
      {"error checking", error("Failed to check service status: boom"), false, kOk, std::nullopt, kOk,
       join({kDetectingHead, {"out ⚠️  Error checking service installation: Failed to check service status: boom"},
             kEmbeddedDecided, kEmbeddedStarted}),
       true, true},
      {"installed, not healthy", true, false, kOk, std::nullopt, kOk,
       join({kDetectingHead,
             {"out ✅ External service found in system service manager",
              "out 🏥 External service health check: not healthy",
              "out ⚠️  External service installed but not healthy, will use embedded mode"},
             kEmbeddedDecided, kEmbeddedStarted}),
       true, true},
      {"installed and healthy", true, true, kOk, std::nullopt, kOk,
       join({kDetectingHead,
             {"out ✅ External service found in system service manager",
              "out 🏥 External service health check: healthy", "out 📡 Using external Corvane service"},
             kExternalDecided,
             {"out ✅ External Corvane is healthy", R"(event service:ready "External Corvane is ready!")"}}),
       false, false},
      {"external never healthy", true, true, error("Service failed to become healthy within 10 seconds"), std::nullopt,
       kOk,
       join({kDetectingHead,
             {"out ✅ External service found in system service manager",
              "out 🏥 External service health check: healthy", "out 📡 Using external Corvane service"},
             kExternalDecided,
             {"err External Corvane service not healthy: Service failed to become healthy within 10 seconds",
              R"(event service:error "External service not healthy: Service failed to become healthy within 10 seconds")"}}),
       false, false},
      {"create fails", false, false, kOk, boom, kOk,
       join({kDetectingHead, {"out ❌ No external service installation found"}, kEmbeddedDecided,
             {"err ❌ Failed to create embedded Corvane: " + boom,
              "event service:error \"Failed to create embedded Corvane: " + boom + "\"", "pause 3000",
              "dialog error ok Orchestrator Initialization Failed: Failed to initialize Corvane orchestrator.\n\nError: " +
                  boom + "\n\nThe application will now exit. Please restart to try again.",
              "out Graceful shutdown initiated: orchestrator initialization failed", "exit 1"}}),
       false, false},
      {"start fails", false, false, kOk, std::nullopt, error("Reconciler is already running"),
       join({kDetectingHead, {"out ❌ No external service installation found"}, kEmbeddedDecided,
             {"orchestrator start", "err ❌ Failed to start embedded Corvane: Reconciler is already running",
              R"(event service:error "Failed to start embedded Corvane: Reconciler is already running")", "pause 3000",
              "dialog error ok Orchestrator Startup Failed: Failed to start Corvane orchestrator.\n\nError: Reconciler is "
              "already running\n\nThe application will now exit. Please restart to try again.",
              "out Graceful shutdown initiated: orchestrator startup failed", "exit 1"}}),
       true, false},
  };
  for (const Case& c : cases) {
    Startup startup(c.installed, c.healthy, c.waited, c.create_error, c.start);
    startup.run();
    const ShellSlots& slots = startup.slots;
    EXPECT_EQ(startup.t.lines(), c.transcript) << c.what;
    const bool external = std::ranges::count(c.transcript, R"(event service:mode "external")") == 1;
    EXPECT_EQ(slots.mode.get(), external ? ServiceMode::External : ServiceMode::Embedded) << c.what;
    EXPECT_EQ(slots.orchestrator.get() != nullptr, c.orchestrator_in_slot) << c.what;
    EXPECT_EQ(startup.slots.api_shutdown.take().has_value(), c.sender_in_slot) << c.what;
  }
}

TEST_F(StartupTaskTest, TheOrchestratorRunsOnThePerUserDirectoriesWithTheDefaults) {
  Startup startup(false, false, kOk, std::nullopt, kOk);
  startup.run();
  ASSERT_EQ(startup.factory.configs.size(), 1u);
  const OrchestratorConfig& c = startup.factory.configs[0];
  EXPECT_EQ(c.data_dir, data_dir());
  EXPECT_EQ(c.cache_dir, dir / "cache" / "com.corvaneapp.corvane");
  EXPECT_EQ(c.reconcile_interval, "5s");
  EXPECT_EQ(c.manifest_refresh_interval, "5m");
  EXPECT_EQ(c.ip_check_interval, "5s");
  EXPECT_EQ(c.forced_shutdown_timeout, "30s");
  EXPECT_EQ(c.max_parallel_downloads, 3u);
}

// A data directory that another orchestrator holds is another Corvane running: the shell uses it as
// the external service and never starts a second orchestrator on the same services.
TEST_F(StartupTaskTest, ALockedDataDirectoryIsAnExternalService) {
  auto held = DataDirLock::acquire(data_dir());
  ASSERT_TRUE(held) << held.error().to_string();
  Startup startup(false, false, kOk, std::nullopt, kOk);
  startup.run();
  EXPECT_EQ(startup.t.lines(),
            join({kDetectingHead,
                  {"out ❌ No external service installation found",
                   "out 🔒 Data directory " + data_dir().string() + " is in use by another Corvane (pid " +
                       std::to_string(::getpid()) + ")",
                   "out 📡 Using external Corvane service"},
                  kExternalDecided,
                  {"out ✅ External Corvane is healthy", R"(event service:ready "External Corvane is ready!")"}}));
  EXPECT_TRUE(startup.factory.configs.empty());
  EXPECT_EQ(startup.slots.mode.get(), ServiceMode::External);
}

}  // namespace
}  // namespace corvane::desktop
