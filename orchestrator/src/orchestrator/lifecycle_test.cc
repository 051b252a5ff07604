// Orchestrator start, stop and restart: the restoration, the loops and their messages.
#include "orchestrator/lifecycle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "orchestrator/orchestrator_fixture.h"
#include "util/log.h"

namespace corvane::testing_util {
namespace {

using Lifecycle = OrchestratorFixture;
using log::Level;

// The messages of `target` in the order they were written, without the loops' own (which run on
// other threads and interleave with the caller's).
std::vector<std::string> messages(const log::CaptureSink& logs, std::string_view target) {
  std::vector<std::string> out;
  for (const log::Event& e : logs.events()) {
    const bool loops_own = e.message.find("shutdown signal received") != std::string::npos ||
                           e.message.find("exited cleanly") != std::string::npos;
    if (e.target == target && !loops_own) out.push_back(e.message);
  }
  return out;
}

TEST_F(Lifecycle, FirstStartWithAnEmptyHistoryStartsEverythingInOrder) {
  OrchestratorConfig c = config();
  c.manifest_refresh_interval = "5m";
  c.ip_check_interval = "5s";
  Orchestrator o = build(c).value();
  log::CaptureSink logs;
  ASSERT_TRUE(run(o.start()));
  EXPECT_EQ(messages(logs, kLifecycleTarget),
            (std::vector<std::string>{"No manifest history found", "Manifest auto-refresh enabled (interval: 5m)",
                                      "IP change monitoring enabled (interval: 5s)"}));
  EXPECT_TRUE(run(o.is_running()));
  EXPECT_TRUE(o.refresh_task().task.has_value());
  EXPECT_TRUE(o.ip_monitor_task().task.has_value());

  logs.clear();
  ASSERT_TRUE(run(o.start()));  // already running: nothing new
  EXPECT_TRUE(messages(logs, kLifecycleTarget).empty());

  ASSERT_TRUE(run(o.stop()));
  EXPECT_EQ(messages(logs, kLifecycleTarget),
            (std::vector<std::string>{"Stopping orchestrator - shutting down all services...",
                                      "Manifest refresh loop stop requested",
                                      "Manifest refresh loop stopped gracefully", "IP monitoring loop stop requested",
                                      "IP monitoring loop stopped gracefully", "Orchestrator stopped successfully"}));
  EXPECT_TRUE(logs.contains(Level::Info, kLifecycleTarget, "Manifest refresh loop exited cleanly"));
  EXPECT_TRUE(logs.contains(Level::Info, kLifecycleTarget, "IP monitoring loop exited cleanly"));
  EXPECT_FALSE(run(o.is_running()));
  EXPECT_FALSE(o.refresh_task().task.has_value());
}

TEST_F(Lifecycle, LoopsBelowOneSecondOrUnparsableFallBack) {
  OrchestratorConfig c = config();
  c.manifest_refresh_interval = "500ms";
  c.ip_check_interval = "often";
  Orchestrator o = build(c).value();
  log::CaptureSink logs;
  ASSERT_TRUE(run(o.start()));
  EXPECT_TRUE(logs.contains(Level::Info, kLifecycleTarget, "Manifest auto-refresh disabled (interval set to 0)"));
  EXPECT_TRUE(logs.contains(Level::Info, kLifecycleTarget, "IP change monitoring enabled (interval: often)"));
  EXPECT_FALSE(o.refresh_task().task.has_value());
  EXPECT_TRUE(o.ip_monitor_task().task.has_value());
}

TEST_F(Lifecycle, StopOfANeverStartedOrchestratorSucceeds) {
  log::CaptureSink logs;
  ASSERT_TRUE(run(orchestrator().stop()));
  EXPECT_EQ(messages(logs, kLifecycleTarget),
            (std::vector<std::string>{"Stopping orchestrator - shutting down all services...",
                                      "Manifest refresh loop stop requested", "IP monitoring loop stop requested",
                                      "Orchestrator stopped successfully"}));
}

TEST_F(Lifecycle, TheNewestManifestIsRestoredOnceAtTheFirstStart) {
  {
    Orchestrator first = build(config()).value();
    ASSERT_TRUE(run(first.set_manifest(manifest_of("7", binary_service("api") + "," + binary_service("web")))));
    forget(first);
  }
  Orchestrator o = build(config()).value();
  log::CaptureSink logs;
  ASSERT_TRUE(run(o.start()));
  EXPECT_TRUE(logs.contains(Level::Info, kLifecycleTarget, "Restoring manifest from history: version 7"));
  EXPECT_TRUE(logs.contains(Level::Info, kLifecycleTarget, "Successfully restored manifest with 2 services"));
  ASSERT_TRUE(o.reconciler().manifest());
  EXPECT_EQ(o.reconciler().manifest()->version, "7");
  const auto started_at = o.started_at();

  ASSERT_TRUE(run(o.stop()));
  logs.clear();
  ASSERT_TRUE(run(o.restart()));
  EXPECT_FALSE(logs.contains_text("Restoring manifest"));
  EXPECT_FALSE(logs.contains_text("No manifest history found"));
  EXPECT_EQ(o.started_at(), started_at);
  EXPECT_TRUE(run(o.is_running()));
}

TEST_F(Lifecycle, AManifestSetBeforeStartIsNotReplacedByTheHistory) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", binary_service("api")))));
  log::CaptureSink logs;
  ASSERT_TRUE(run(o.start()));
  EXPECT_TRUE(logs.contains(Level::Debug, kLifecycleTarget, "Active manifest already exists, skipping restoration"));
}

TEST_F(Lifecycle, AFailedRestorationIsLoggedAndStartGoesOn) {
  {
    auto store = Store::with_config({tmp_ / "data"}).value();
    Manifest broken = manifest_of("3", binary_service("api", "{}", "[]", R"(,"depends_on":["ghost"])"));
    ASSERT_TRUE(store->append_manifest(broken));
  }
  Orchestrator& o = orchestrator();
  log::CaptureSink logs;
  ASSERT_TRUE(run(o.start()));
  EXPECT_TRUE(logs.contains(Level::Info, kLifecycleTarget, "Restoring manifest from history: version 3"));
  bool warned = false;
  for (const log::Event& e : logs.events()) {
    warned = warned || (e.level == Level::Warn && e.message.starts_with("Failed to restore manifest: "));
  }
  EXPECT_TRUE(warned);
  EXPECT_FALSE(o.reconciler().manifest());
  EXPECT_TRUE(run(o.is_running()));
}

// The application ended without its graceful shutdown (its loop is gone, the services live on);
// the next orchestrator on the same directories restores the manifest and adopts them.
TEST_F(Lifecycle, ANewOrchestratorAdoptsLiveServicesWithoutStartingThemAgain) {
  std::optional<Orchestrator> ended = build(config()).value();
  Orchestrator& first = *ended;
  const std::string healthy = R"(,"health_check":{"method":"exec","command":["true"],"interval":"1h"})";
  ASSERT_TRUE(run(first.set_manifest(manifest_of("1", sleeper("api", healthy)))));
  ASSERT_TRUE(run(first.start()));
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  const std::uint32_t pid = written_pid("api");
  ASSERT_TRUE(eventually([&] { return first.reconciler().store()->load("api").value().has_value(); }));
  first.cancellation_token().cancel();
  first.reconciler().cancel_loop();
  ASSERT_TRUE(eventually([&] { return !run(first.reconciler().is_running()); }));
  forget(first);
  ended.reset();  // as the application's end does, which also frees the data directory

  log::CaptureSink logs;
  Orchestrator second = build(config()).value();
  const Timestamp started = now_utc();
  ASSERT_TRUE(run(second.start()));
  EXPECT_TRUE(logs.contains(Level::Info, kLifecycleTarget, "Restoring manifest from history: version 1"));
  // Two whole passes (the third has begun): each found the instance alive and left it alone.
  ASSERT_TRUE(two_passes_after(second, started));
  EXPECT_TRUE(process_alive(pid));
  EXPECT_EQ(written_pid("api"), pid);
  EXPECT_FALSE(logs.contains_text("Started binary service 'api'"));
  EXPECT_EQ(run(second.get_status()).reconciler.services_running, 1u);

  ASSERT_TRUE(run(second.stop()));
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  EXPECT_FALSE(second.reconciler().store()->load("api").value());
}

// A service stopped on request stays stopped while the loop runs, and runs again after a restart
// of the orchestrator, which empties the set.
TEST_F(Lifecycle, ARestartStartsServicesStoppedOnRequestAgain) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", sleeper("api")))));
  ASSERT_TRUE(run(o.start()));
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  const std::uint32_t first = written_pid("api");
  ASSERT_TRUE(run(o.stop_service("api")));
  std::filesystem::remove(service_dir("api") / "pid.txt");
  const Timestamp stopped = now_utc();
  ASSERT_TRUE(two_passes_after(o, stopped));
  EXPECT_EQ(written_pid("api"), 0u);
  EXPECT_TRUE(eventually([&] { return !process_alive(first); }));

  ASSERT_TRUE(run(o.restart()));
  EXPECT_FALSE(o.reconciler().stopped_on_request("api"));
  ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
  EXPECT_NE(written_pid("api"), first);
}

// A start of a service that is under way when the orchestrator stops is waited for, whoever began
// it: the stop answers success only once what the start launched is stopped. The start is held up
// by a stray process of the service that ignores SIGTERM, which it ends first (its 2 s grace, then
// SIGKILL), so it has no marker yet while the stop looks for what runs.
// The process has ended: gone, or a zombie that nobody has reaped yet (a stray started here
// becomes a child of whatever reaps orphans).
bool ended(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || stat.compare(name_end, 3, ") Z") == 0;
}

TEST_F(Lifecycle, AStopLeavesNothingRunningOfAStartUnderWay) {
  for (const bool on_request : {false, true}) {
    SCOPED_TRACE(on_request ? "a start on request" : "the loop's first start");
    testing::TempDir dir;
    OrchestratorConfig c = config();
    c.data_dir = dir.path() / "data";
    c.cache_dir = tmp_ / "cache";
    Orchestrator o = build(c).value();
    ASSERT_TRUE(run(o.set_manifest(manifest_of("1", sleeper("api")))));
    const std::filesystem::path service = dir.path() / "data" / "services" / "api";
    std::filesystem::create_directories(service);
    const std::filesystem::path stray_file = dir.path() / "stray.pid";
    const std::string spawn = "cd '" + service.native() + "' && setsid sh -c 'trap \"\" TERM; echo $$ > " +
                              stray_file.native() + "; exec sleep 600' </dev/null >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(spawn.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return !testing::read_file(stray_file).empty(); }));
    const auto stray = static_cast<std::uint32_t>(std::stoul(testing::read_file(stray_file)));
    remember(stray);

    log::CaptureSink logs;
    std::future<Status> started;
    if (on_request) {
      started = std::async(std::launch::async, [&] { return run(o.start_service("api")); });
    } else {
      ASSERT_TRUE(run(o.start()));
    }
    ASSERT_TRUE(eventually([&] { return logs.contains_text("Starting service: api"); }));
    ASSERT_FALSE(ended(stray));  // the start is still ending it
    EXPECT_EQ(text(run(o.stop())), "");
    if (on_request) {
      EXPECT_EQ(text(started.get()), "");
    }

    EXPECT_TRUE(ended(stray));
    std::uint32_t pid = 0;
    std::ifstream(service / "pid.txt") >> pid;
    ASSERT_NE(pid, 0u) << "the start launched nothing";
    remember(pid);
    EXPECT_TRUE(ended(pid));
    EXPECT_FALSE(o.reconciler().store()->load("api").value());
    forget(o);
  }
}

// An orchestrator whose lock file is removed or replaced while it runs no longer holds its data
// directory: a second one can take it. The first halts its loop with an ERROR line, acts on no
// service any more (its stop leaves them running, start and resets are refused), and the second
// adopts the services without a fight.
class LostLock : public OrchestratorFixture {
 protected:
  void lose_the_lock(const std::function<void(const std::filesystem::path&)>& change, const std::string& how) {
    const std::string healthy = R"(,"health_check":{"method":"exec","command":["true"],"interval":"1h"})";
    Orchestrator first = build(config()).value();
    ASSERT_TRUE(run(first.set_manifest(manifest_of("1", sleeper("api", healthy)))));
    ASSERT_TRUE(run(first.start()));
    ASSERT_TRUE(eventually([&] { return written_pid("api") != 0; }));
    const std::uint32_t pid = written_pid("api");
    ASSERT_TRUE(eventually([&] { return first.reconciler().store()->load("api").value().has_value(); }));

    log::CaptureSink logs;
    const std::filesystem::path file = config().data_dir / DataDirLock::kFileName;
    change(file);
    const std::string lost = "Data directory '" + config().data_dir.string() +
                             "' is no longer locked by this orchestrator: its lock file '" + file.string() + "' " + how;
    ASSERT_TRUE(eventually([&] {
      return logs.contains(Level::Error, kReconcilerTarget,
                           "Reconciliation loop halted: " + lost + "; services are left as they are");
    })) << "the first orchestrator did not halt";
    // The loop's task ends right after it has said so.
    EXPECT_TRUE(eventually([&] { return !run(first.reconciler().is_running()); }));

    Orchestrator second = build(config()).value();
    const Timestamp started = now_utc();
    ASSERT_TRUE(run(second.start()));
    ASSERT_TRUE(two_passes_after(second, started));
    EXPECT_TRUE(process_alive(pid));
    EXPECT_EQ(written_pid("api"), pid);
    EXPECT_FALSE(logs.contains_text("Started binary service 'api'"));
    EXPECT_EQ(run(second.get_status()).reconciler.services_running, 1u);

    // The first one touches nothing of the directory any more.
    EXPECT_EQ(text(run(first.start())), "State error: " + lost);
    EXPECT_EQ(text(run(first.stop_service("api"))), "Service 'api' error: Failed to stop: State error: " + lost);
    EXPECT_EQ(text(run(first.reset_data())), "State error: " + lost);
    EXPECT_EQ(text(run(first.reset_database())), "State error: " + lost);
    EXPECT_EQ(text(run(first.stop())), "State error: " + lost + "; its services were left running");
    EXPECT_TRUE(process_alive(pid));
    EXPECT_TRUE(second.reconciler().store()->load("api").value().has_value());
    const Timestamp later = now_utc();
    ASSERT_TRUE(two_passes_after(second, later));
    EXPECT_EQ(written_pid("api"), pid);

    ASSERT_TRUE(run(second.stop()));
    EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  }
};

// A task of an orchestrator that has ended may still hold its reconciler for a moment (an exit
// watch, a download's thread): the directory's lock ends with the orchestrator all the same, and
// such a task finds its claim lost.
TEST_F(LostLock, TheLockEndsWithItsOrchestratorWhateverOutlivesIt) {
  std::optional<Reconciler> leftover;
  {
    Orchestrator first = build(config()).value();
    leftover.emplace(first.reconciler());
    ASSERT_TRUE(leftover->directory_claim().check());
    forget(first);
  }
  Result<Orchestrator> second = build(config());
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(text(leftover->directory_claim().check()),
            "State error: Data directory '" + config().data_dir.string() +
                "' is no longer locked by this orchestrator: the orchestrator has ended");
  forget(*second);
}

TEST_F(LostLock, ARemovedLockFileHaltsTheOrchestrator) {
  lose_the_lock([](const std::filesystem::path& file) { std::filesystem::remove(file); }, "is gone");
}

TEST_F(LostLock, ALockFileRenamedOverHaltsTheOrchestrator) {
  lose_the_lock(
      [&](const std::filesystem::path& file) {
        std::ofstream(tmp_ / "other.lock") << "";
        std::filesystem::rename(tmp_ / "other.lock", file);
      },
      "was replaced by another file");
}

}  // namespace
}  // namespace corvane::testing_util
