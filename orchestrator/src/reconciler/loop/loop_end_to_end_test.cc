// The reconciliation loop end to end: a manifest from testdata, archives downloaded from a loopback
// HTTP server, real processes, real health checks, the loop running at a short interval.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "reconciler/controller/archive_fixtures.h"
#include "reconciler/controller/test_http_server.h"
#include "reconciler/loop/loop_fixture.h"
#include "reconciler/loop/reconcile_loop.h"
#include "util/log.h"
#include "util/text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::process_gone;

fs::path testdata(const std::string& name) {
  const char* dir = std::getenv("CORVANE_TESTDATA");
  return fs::path(dir ? dir : "../../../testdata") / name;
}

// Index of the first event whose message starts with `prefix`; the event count when none does.
std::size_t first_index(const std::vector<log::Event>& events, std::string_view prefix) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].message.starts_with(prefix)) return i;
  }
  return events.size();
}

// The loop's passes ('|'), the starts of `name` ('s') and the ends of its process that discovery
// or the watch of the process reports ('e'), in the order they were logged.
std::string history(const std::vector<log::Event>& events, const std::string& name) {
  const std::string started = fmt::format("Started binary service '{}'", name);
  const std::string ended = fmt::format("Service '{}' is no longer running", name);
  const std::string watched_end = fmt::format("Service '{}' (PID ", name);
  std::string seen;
  for (const log::Event& e : events) {
    if (e.message == "Starting reconciliation cycle") seen += '|';
    if (e.message.starts_with(started)) seen += 's';
    if (e.message == ended || (e.message.starts_with(watched_end) && e.message.find(") ended: ") != std::string::npos))
      seen += 'e';
  }
  return seen;
}

class LoopEndToEndTest : public testing::LoopFixture {
 protected:
  LoopEndToEndTest() {
    const std::string http =
        "#!/bin/sh\nexec python3 -m http.server \"$1\" --bind 127.0.0.1 --directory \"$(dirname \"$0\")\"\n";
    serve("db.tar.gz", {{"run.sh", "file", http, 0755}, {"health", "file", "ok\n"}});
    serve("web.tar.gz", {{"run.sh", "file", http, 0755}, {"health", "file", "ok\n"}});
    serve("idle.tar.gz", {{"idle.sh", "file", "#!/bin/sh\nexec sleep 120\n", 0755}});
    serve("stubborn.tar.gz", {{"stubborn.sh", "file", "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 0.1; done\n", 0755}});
    serve("crash.tar.gz", {{"crash.sh", "file", "#!/bin/sh\necho giving up\nexit 3\n", 0755}});
    // Listens on its port and never accepts: a connection opens, the request never gets an answer.
    const std::string mute =
        "#!/bin/sh\nexec python3 -c 'import socket, sys, time\n"
        "s = socket.socket()\ns.bind((\"127.0.0.1\", int(sys.argv[1])))\ns.listen(64)\ntime.sleep(600)' \"$1\"\n";
    serve("mute.tar.gz", {{"mute.sh", "file", mute, 0755}});
    ReconcilerConfig c = config();
    // Short, but with room for a pass that starts services on a busy machine under the sanitizers
    // (the cycle limit is twice the interval).
    c.reconcile_interval = "1s";
    reconciler_.emplace(build(std::move(c)).value());
  }

  void serve(const std::string& name, const std::vector<testing::FixtureEntry>& entries) {
    const fs::path archive = archives_.path() / name;
    testing::build_archive(archive, "tar.gz", entries);
    server_.set("/" + name, testing::TestResponse{.body = testing::read_file(archive)});
  }

  // The testdata manifest with `keep` services only, "api" running in `mode`.
  std::shared_ptr<const Manifest> manifest(const std::set<std::string>& keep, const std::string& mode) {
    std::ifstream in(testdata("reconciler/loop_manifest.yaml"));
    std::stringstream text;
    text << in.rdbuf();
    std::string filled = replace_all(text.str(), "@BASE@", server_.url(""));
    filled = replace_all(filled, "@DB_PORT@", std::to_string(db_port_));
    filled = replace_all(filled, "@API_PORT@", std::to_string(api_port_));
    filled = replace_all(filled, "@DEAD_PORT@", std::to_string(dead_port_));
    filled = replace_all(filled, "@MUTE_PORT@", std::to_string(mute_port_));
    filled = replace_all(filled, "@API_MODE@", mode);
    Result<Manifest> parsed = Manifest::from_string(filled);
    EXPECT_TRUE(parsed) << parsed.error().to_string();
    if (!parsed) return std::make_shared<const Manifest>();
    std::erase_if(parsed->services, [&](const auto& entry) { return !keep.contains(entry.first); });
    return std::make_shared<const Manifest>(std::move(*parsed));
  }

  static std::size_t count(const log::CaptureSink& sink, std::string_view prefix) {
    auto events = sink.events();
    return std::count_if(events.begin(), events.end(),
                         [&](const log::Event& e) { return e.message.starts_with(prefix); });
  }
  std::size_t cycles(const log::CaptureSink& sink) const { return count(sink, "Starting reconciliation cycle"); }
  bool healthy(const std::string& name) {
    auto m = marker(name);
    return m && m->health.status.kind() == HealthStatus::Kind::Healthy;
  }

  testing::TempDir archives_;
  testing::TestHttpServer server_;
  std::uint16_t db_port_ = testing::free_port();
  std::uint16_t api_port_ = testing::free_port();
  std::uint16_t dead_port_ = testing::free_port();
  std::uint16_t mute_port_ = testing::free_port();
};

TEST_F(LoopEndToEndTest, KeepsTheManifestRunningFromDownloadToStopAll) {
  log::CaptureSink sink;
  Reconciler& r = reconciler();
  r.set_manifest(manifest({"db", "api", "flaky"}, "one"));
  ASSERT_TRUE(run(r.start()));

  // Downloads first, then db, then api once db is healthy.
  ASSERT_TRUE(eventually([&] { return healthy("db") && healthy("api"); }, 60s));
  EXPECT_TRUE(sink.contains_text("Download started in background"));
  EXPECT_TRUE(sink.contains_text("Service 'api' waiting for dependencies: dependency 'db'"));
  const auto events = sink.events();
  EXPECT_LT(first_index(events, "Health check result for db: HealthInfo { status: Healthy"),
            first_index(events, "Service 'api' started successfully"));

  // flaky is never healthy: restarted with a growing delay until "limited" says no more.
  ASSERT_TRUE(eventually(
      [&] {
        return sink.contains(log::Level::Debug, kPolicyTarget, "Restarts not allowed: mode=Limited, attempts=2/2");
      },
      30s));
  std::optional<InstanceMarker> flaky = marker("flaky");
  ASSERT_TRUE(flaky);
  EXPECT_EQ(flaky->restart.count, 2u);
  EXPECT_EQ(*flaky->restart.next_eligible - *flaky->restart.last_restart, 600ms);  // 300 ms x 2^1
  const std::size_t seen = cycles(sink);
  ASSERT_TRUE(eventually([&] { return cycles(sink) >= seen + 3; }));
  EXPECT_EQ(pid_of("flaky"), flaky->process->pid);

  // A new definition of api restarts it; flaky left the manifest and is stopped.
  const std::uint32_t db_pid = pid_of("db");
  const std::uint32_t api_pid = pid_of("api");
  r.set_manifest(manifest({"db", "api"}, "two"));
  ASSERT_TRUE(eventually(
      [&] {
        auto m = marker("api");
        return m && m->process->env.at("MODE") == "two" && !marker("flaky");
      },
      30s));
  EXPECT_TRUE(sink.contains_text("Service 'api' configuration changed (hash: "));
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "Stopping orphaned service: flaky"));
  EXPECT_TRUE(eventually([&] { return process_gone(flaky->process->pid) && process_gone(api_pid); }));
  EXPECT_EQ(pid_of("db"), db_pid);

  // The same manifest applied again restarts nothing.
  ASSERT_TRUE(eventually([&] { return healthy("api"); }, 30s));
  const std::uint32_t api_again = pid_of("api");
  sink.clear();
  r.set_manifest(manifest({"db", "api"}, "two"));
  ASSERT_TRUE(eventually([&] { return cycles(sink) >= 4; }));
  EXPECT_FALSE(sink.contains_text("Restarting service"));
  EXPECT_EQ(pid_of("db"), db_pid);
  EXPECT_EQ(pid_of("api"), api_again);

  // Stop-all gives a service that ignores SIGTERM its manifest's grace, not the placeholder's 5 s.
  r.set_manifest(manifest({"db", "api", "slow"}, "two"));
  ASSERT_TRUE(eventually([&] { return pid_of("slow") != 0; }, 30s));
  const std::uint32_t slow_pid = pid_of("slow");
  ASSERT_TRUE(run(r.stop()));
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "All 3 services stopped"));
  EXPECT_TRUE(sink.contains_text("Stopping service 'slow' with timeout: service=1s, forced=30s, effective=1s"));
  for (std::uint32_t pid : {db_pid, api_again, slow_pid}) EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(marker("db"));
  EXPECT_FALSE(marker("slow"));
}

// A program that exits at once, a check that hangs past its timeout and an archive that cannot be
// fetched: each is reported with its text and handled by its own rules, the loop keeps its interval,
// and the healthy service beside them is never touched.
TEST_F(LoopEndToEndTest, FaultsOfSomeServicesLeaveTheLoopAndTheOthersAlone) {
  log::CaptureSink sink;
  Reconciler& r = reconciler();
  r.set_manifest(manifest({"db", "crash", "mute", "missing"}, "one"));
  ASSERT_TRUE(run(r.start()));
  ASSERT_TRUE(eventually([&] { return healthy("db"); }, 60s));
  const std::uint32_t db_pid = pid_of("db");

  // crash exits at once, every time: its policy ("limited", 2) starts it again twice, each start
  // counted in the record the next marker carries, then keeps it down as Failed.
  ASSERT_TRUE(eventually([&] { return sink.contains_text("mode=Limited, attempts=2/2"); }, 30s));
  EXPECT_NE(history(sink.events(), "crash").find('e'), std::string::npos);
  EXPECT_EQ(count(sink, "Started binary service 'crash'"), 3u);
  std::optional<ServiceInstance> crash = run(r.get_service("crash"));
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->status.state, ServiceState::Failed);
  EXPECT_EQ(crash->status.restart.count, 2u);

  // mute's check never gets an answer: once it listens, each check ends at its timeout, unhealthy
  // with its reason (a check before it listens is refused instead); "never" keeps the process.
  ASSERT_TRUE(eventually(
      [&] {
        const std::optional<InstanceMarker> m = marker("mute");
        return m && m->health.status.reason() == "Request timed out";
      },
      30s));
  const std::optional<InstanceMarker> mute = marker("mute");
  EXPECT_EQ(mute->health.status.kind(), HealthStatus::Kind::Unhealthy);

  // missing's archive is not there: each pass tries again, the fetch's failure is written once,
  // its end once the archive appears, and the pass after that starts it.
  const std::string fetch_failed = "Download failed for service 'missing': Network error: HTTP 404 Not Found";
  ASSERT_TRUE(eventually([&] { return count(sink, fetch_failed) >= 1; }, 30s));
  const std::size_t tried = cycles(sink);
  ASSERT_TRUE(eventually([&] { return cycles(sink) >= tried + 3; }));
  EXPECT_EQ(count(sink, fetch_failed), 1u);
  EXPECT_TRUE(sink.contains_text("Service 'missing' error: Download started in background"));
  EXPECT_FALSE(marker("missing"));
  serve("missing.tar.gz", {{"idle.sh", "file", "#!/bin/sh\nexec sleep 120\n", 0755}});
  ASSERT_TRUE(eventually([&] { return pid_of("missing") != 0; }, 30s));
  EXPECT_TRUE(sink.contains_text("Download for service 'missing' no longer fails after "));

  // Once every service is settled, the faults hold up no pass: none reaches the cycle's limit. (While
  // the services start, a machine busy enough may still push a pass past it; the loop goes on.) The
  // pass that started missing may still be running when its PID shows, so the settled passes are
  // those that begin after it.
  const auto timeouts = [&] {
    const auto events = sink.events();
    return std::ranges::count_if(events, [](const log::Event& e) { return e.message.contains("TIMED OUT"); });
  };
  const std::size_t starting = cycles(sink);
  ASSERT_TRUE(eventually([&] { return cycles(sink) > starting; }));
  const std::size_t seen = cycles(sink);
  const auto timed_out_before = timeouts();
  ASSERT_TRUE(eventually([&] { return cycles(sink) >= seen + 5; }));
  EXPECT_EQ(timeouts(), timed_out_before);
  // crash: at most one start a pass, and each start only after the end of the copy before was
  // reported (never two at once).
  const std::string crashes = history(sink.events(), "crash");
  std::string in_order = crashes;
  std::erase(in_order, '|');
  EXPECT_EQ(in_order.find("ss"), std::string::npos) << crashes;
  for (std::string_view pass : split(crashes, '|')) EXPECT_LE(std::ranges::count(pass, 's'), 1) << crashes;
  EXPECT_EQ(count(sink, "Started binary service 'crash'"), 3u);
  EXPECT_FALSE(marker("crash"));
  EXPECT_EQ(pid_of("mute"), mute->process->pid);
  EXPECT_EQ(pid_of("db"), db_pid);
  EXPECT_TRUE(healthy("db"));
  ASSERT_TRUE(run(r.stop()));
}

// A service that leaves the manifest while it is being restarted: the restart runs to its end, the
// next passes leave it alone while it runs and then stop it as an orphan, and at no moment do two
// copies run.
TEST_F(LoopEndToEndTest, AServiceRemovedWhileItRestartsEndsStopped) {
  log::CaptureSink sink;
  Reconciler& r = reconciler();
  // The restart waits out the grace of a process that ignores SIGTERM. A grace of twice the cycle
  // limit (2 s) makes the restart outlast the pass that began it however fast the machine is, so the
  // pass woken by the emptied manifest always meets it still in progress.
  auto slow = [&](const std::string& mode) {
    auto m = std::make_shared<Manifest>(*manifest({"slow"}, "one"));
    m->services.at("slow").shutdown_timeout = "4s";
    m->services.at("slow").config.binary()->env["MODE"] = mode;
    return m;
  };
  r.set_manifest(slow("one"));
  ASSERT_TRUE(run(r.start()));
  ASSERT_TRUE(eventually([&] { return pid_of("slow") != 0; }, 30s));
  const std::uint32_t first = pid_of("slow");

  // A new definition restarts the service.
  r.set_manifest(slow("two"));
  ASSERT_TRUE(
      eventually([&] { return sink.contains(log::Level::Info, kControllerTarget, "Restarting service: slow"); }));
  r.set_manifest(manifest({}, "one"));

  ASSERT_TRUE(eventually([&] { return sink.contains_text("Service 'slow' has an operation in progress"); }));
  std::uint32_t second = 0;
  ASSERT_TRUE(eventually(
      [&] {
        second = pid_of("slow");
        return second != 0 && second != first;
      },
      30s));
  EXPECT_TRUE(process_gone(first));
  ASSERT_TRUE(eventually([&] { return !marker("slow") && process_gone(second); }, 30s));
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget, "Stopping orphaned service: slow"));
  const std::size_t seen = cycles(sink);
  ASSERT_TRUE(eventually([&] { return cycles(sink) >= seen + 3; }));
  EXPECT_EQ(count(sink, "Started binary service 'slow'"), 2u);
  EXPECT_FALSE(marker("slow"));
  ASSERT_TRUE(run(r.stop()));
}

}  // namespace
}  // namespace corvane
