// The loop wakes for what changes a decision, not only at its ticks: the end of a download, a
// check that changes a service's health, the moment a check falls due. Real archives from a
// loopback server, real processes and checks; intervals far longer than what is waited for.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "reconciler/controller/archive_fixtures.h"
#include "reconciler/controller/test_http_server.h"
#include "reconciler/loop/loop_fixture.h"
#include "util/log.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using SteadyClock = std::chrono::steady_clock;

class LoopWakeTest : public testing::LoopFixture {
 protected:
  void use_interval(const std::string& interval) {
    ReconcilerConfig c = config();
    c.reconcile_interval = interval;
    reconciler_.emplace(build(std::move(c)).value());
  }

  // A binary service whose archive (run.sh running `body`) the loopback server serves, so that its
  // first start downloads it. Its check runs `true`, first `delay` after its start, then hourly.
  Service downloaded(const std::string& name, const std::string& body, const std::string& delay) {
    const fs::path archive = archives_.path() / (name + ".tar.gz");
    testing::build_archive(archive, "tar.gz", {{"run.sh", "file", "#!/bin/sh\n" + body + "\n", 0755}});
    server_.set("/" + name + ".tar.gz", testing::TestResponse{.body = testing::read_file(archive)});
    Service service;
    service.name = name;
    service.source = server_.url("/" + name + ".tar.gz");
    service.shutdown_timeout = "2s";
    service.config = ServiceConfig{ServiceConfig::Binary{std::nullopt, "run.sh", {}, {}}};
    service.health_check.method.shape = HealthCheckMethod::Exec{{"true"}, std::nullopt};
    service.health_check.delay = delay;
    service.health_check.interval = "1h";
    return service;
  }

  static std::size_t count(const log::CaptureSink& sink, std::string_view prefix) {
    const auto events = sink.events();
    return std::ranges::count_if(events, [&](const log::Event& e) { return e.message.starts_with(prefix); });
  }
  static std::size_t first_index(const log::CaptureSink& sink, std::string_view prefix) {
    const auto events = sink.events();
    return std::ranges::find_if(events, [&](const log::Event& e) { return e.message.starts_with(prefix); }) -
           events.begin();
  }

  testing::TempDir archives_;
  testing::TestHttpServer server_;
};

constexpr std::string_view kCycle = "Starting reconciliation cycle";

// At a 30 s interval, db downloads, starts, is checked 300 ms after its start and turns healthy,
// and api (on db) downloads and starts: each of these steps wakes the loop, so api runs long
// before the next tick, after db's healthy check, and the loop has not spun meanwhile.
TEST_F(LoopWakeTest, ADownloadedDependencyCheckedAtItsDelayStartsItsDependentLongBeforeTheTick) {
  use_interval("30s");
  Reconciler& r = reconciler();
  log::CaptureSink sink;
  ASSERT_TRUE(run(r.start()));
  ASSERT_TRUE(eventually([&] { return count(sink, "No manifest set") == 1; }));
  Service db = downloaded("db", "exec sleep 120", "300ms");
  Service api = downloaded("api", "exec sleep 120", "1h");
  api.depends_on = {"db"};
  const SteadyClock::time_point applied = SteadyClock::now();
  set_services({db, api});

  // The next tick is 30 s after the loop began; a loaded machine takes a few seconds at most.
  ASSERT_TRUE(eventually([&] { return pid_of("api") != 0; }, 25s)) << sink.events().size() << " events";
  EXPECT_LT(SteadyClock::now() - applied, 15s);
  EXPECT_TRUE(sink.contains_text("Service 'db' download and extraction complete"));
  EXPECT_TRUE(sink.contains_text("Service 'api' waiting for dependencies: dependency 'db'"));
  EXPECT_LT(first_index(sink, "Health check result for db: HealthInfo { status: Healthy"),
            first_index(sink, "Service 'api' started successfully"));
  // One pass for each of: the manifest, the two downloads' ends, db's check falling due, its
  // turning healthy, and the few that a request during a pass adds; never one pass after another.
  EXPECT_LE(count(sink, kCycle), 12u);
  ASSERT_TRUE(run(r.stop()));
}

// The end of a failed download wakes the loop too, but the download is tried again at the next
// tick only, not at every pass that its failure wakes.
TEST_F(LoopWakeTest, AFailedDownloadIsTriedAgainAtTheNextTickOnly) {
  use_interval("30s");
  Reconciler& r = reconciler();
  log::CaptureSink sink;
  ASSERT_TRUE(run(r.start()));
  ASSERT_TRUE(eventually([&] { return count(sink, "No manifest set") == 1; }));
  Service missing = downloaded("missing", "exec sleep 120", "0s");
  missing.source = server_.url("/nothing-here.tar.gz");
  set_services({missing});
  ASSERT_TRUE(eventually([&] { return sink.contains_text("Download failed for service 'missing'"); }));
  ASSERT_TRUE(eventually([&] { return count(sink, kCycle) >= 3; }));  // the pass its failure woke
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(server_.requests(), 1);
  EXPECT_EQ(count(sink, kCycle), 3u);
  ASSERT_TRUE(run(r.stop()));
}

// Requests for a pass and moments to wake at that come while a pass runs are met by one pass after
// it, however many they are.
TEST_F(LoopWakeTest, ABurstOfWakesDuringAPassRunsOneMorePass) {
  use_interval("1h");
  Reconciler& r = reconciler();
  // Both threads of the blocking pool are held: the first pass waits in discovery.
  std::promise<void> release = hold_blocking_pool();
  log::CaptureSink sink;
  ASSERT_TRUE(run(r.start()));
  ASSERT_TRUE(eventually([&] { return count(sink, kCycle) == 1; }));
  for (int i = 0; i < 50; ++i) {
    LoopState::loop(r).request_pass();
    LoopState::loop(r).wake_at(SteadyClock::now() + std::chrono::milliseconds(i % 5));
  }
  std::this_thread::sleep_for(50ms);  // every moment asked for has come while the pass still waits
  release.set_value();
  const std::string_view done = "Reconciliation completed successfully with 0 actions";
  ASSERT_TRUE(eventually([&] { return count(sink, done) == 2; }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(count(sink, kCycle), 2u);
  EXPECT_EQ(count(sink, done), 2u);
  ASSERT_TRUE(run(r.stop()));
}

// A program that ends at once, restarted "always" without a delay, beside a service whose checks
// wake the loop every 200 ms: however often the loop wakes, the crashing program is started at most
// once per tick, so the crash loop stays as bounded as the interval makes it.
TEST_F(LoopWakeTest, ACrashLoopStartsOncePerTickHoweverOftenTheLoopWakes) {
  use_interval("1s");
  Reconciler& r = reconciler();
  Service crash = script_service("crash", "exit 1");
  crash.restart.mode = RestartMode::Always;
  crash.restart.delay = "0s";
  crash.health_check.method.shape = HealthCheckMethod::Exec{{"true"}, std::nullopt};
  crash.health_check.delay = "0s";
  Service busy = script_service("busy", "exec sleep 120");
  busy.health_check.method.shape = HealthCheckMethod::Exec{{"true"}, std::nullopt};
  busy.health_check.delay = "0s";
  busy.health_check.interval = "200ms";
  log::CaptureSink sink;
  set_services({crash, busy});
  ASSERT_TRUE(run(r.start()));
  const std::string_view started = "Started binary service 'crash'";
  ASSERT_TRUE(eventually([&] { return count(sink, started) >= 2; }, 30s));

  const SteadyClock::time_point from = SteadyClock::now();
  const std::size_t starts_before = count(sink, started);
  const std::size_t cycles_before = count(sink, kCycle);
  std::this_thread::sleep_for(6s);
  const auto ticks = std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - from).count() + 1;
  const std::size_t starts = count(sink, started) - starts_before;
  // The loop did wake between its ticks (else this shows nothing), and the starts kept to the ticks.
  EXPECT_GT(count(sink, kCycle) - cycles_before, static_cast<std::size_t>(ticks) + 3);
  EXPECT_GE(starts, 1u);
  EXPECT_LE(starts, static_cast<std::size_t>(ticks) + 1);
  ASSERT_TRUE(run(r.stop()));
}

}  // namespace
}  // namespace corvane
