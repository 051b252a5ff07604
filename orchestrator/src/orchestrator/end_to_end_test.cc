// The orchestrator with its reconciliation loop started and real binary services: manifests set by
// each road end up running and stored, a LAN IP change restarts exactly the services whose rendered
// definition changed, and concurrent sets leave the history and what runs in agreement.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orchestrator/orchestrator_fixture.h"
#include "reconciler/controller/test_http_server.h"
#include "util/log.h"

namespace corvane::testing_util {
namespace {

using OrchestratorEndToEnd = OrchestratorFixture;
using log::Level;

// An exec check that always passes, checked rarely: the default check (http, no endpoint) would
// judge these services unhealthy and restart them by policy, which would blur the PID comparisons.
const std::string kHealthy = R"(,"health_check":{"method":"exec","command":["true"],"interval":"1h"})";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newest history entry's version.
std::string newest_stored(const Orchestrator& o) {
  auto latest = o.store()->get_latest_manifest();
  return latest && *latest ? (*latest)->version : "<none>";
}

TEST_F(OrchestratorEndToEnd, AManifestSetByEachRoadRunsItsServiceAndIsStored) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.start()));
  testing::TestHttpServer server;
  const std::filesystem::path file = tmp_ / "manifest.json";
  std::ofstream(file) << manifest_text("file-2", sleeper("from-file", kHealthy));
  server.set("/m.json", {200, "OK", {}, manifest_text("url-3", sleeper("from-url", kHealthy))});

  struct Road {
    std::string key;
    std::string version;
    std::string source;  // recorded in the history; empty for a JSON body
    std::function<Result<Manifest>()> set;
  };
  const Road roads[] = {
      {"from-json", "json-1", "",
       [&] { return run(o.set_manifest(manifest_of("json-1", sleeper("from-json", kHealthy)))); }},
      {"from-file", "file-2", file.string(), [&] { return run(o.set_manifest_from_file(file.string())); }},
      {"from-url", "url-3", server.url("/m.json"), [&] { return run(o.set_manifest_from_url(server.url("/m.json"))); }},
  };
  std::uint32_t previous = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.key);
    auto applied = road.set();
    ASSERT_TRUE(applied) << applied.error().to_string();
    ASSERT_TRUE(eventually([&] { return written_pid(road.key) != 0; }));
    EXPECT_TRUE(process_alive(written_pid(road.key)));
    const Manifest stored = o.store()->get_latest_manifest().value().value();
    EXPECT_EQ(stored.version, road.version);
    EXPECT_EQ(stored.source.value_or(""), road.source);
    EXPECT_EQ(o.reconciler().manifest()->version, road.version);
    // The service of the manifest it replaced is no longer wanted: the loop stops it.
    if (previous != 0) {
      EXPECT_TRUE(eventually([&] { return !process_alive(previous); }));
    }
    previous = written_pid(road.key);
  }
  EXPECT_EQ(o.store()->list_manifests().value().size(), 3u);
}

TEST_F(OrchestratorEndToEnd, ALanIpChangeRestartsExactlyTheServiceThatUsesTheAddress) {
  OrchestratorConfig c = config();
  c.ip_check_interval = "1s";
  Orchestrator o = build(c).value();
  const std::string uses_ip = script_service("uses-ip", "echo $$ > pid.txt\necho \"$IP\" > ip.txt\nexec sleep 300\n",
                                             R"(,"env":{"IP":"{{HostLanIp}}"})" + kHealthy);
  ASSERT_TRUE(run(o.set_manifest(manifest_of("1", uses_ip + "," + sleeper("plain", kHealthy)))));
  ASSERT_TRUE(run(o.start()));
  ASSERT_TRUE(eventually([&] { return written_pid("uses-ip") != 0 && written_pid("plain") != 0; }));
  ASSERT_TRUE(eventually([&] { return read_text(service_dir("uses-ip") / "ip.txt") == "192.0.2.7\n"; }));
  const std::uint32_t uses_ip_pid = written_pid("uses-ip");
  const std::uint32_t plain_pid = written_pid("plain");

  const Manifest stored = o.store()->get_latest_manifest().value().value();
  log::CaptureSink logs;
  lan_ip_->set("192.0.2.8");
  ASSERT_TRUE(eventually(
      [&] { return logs.contains(Level::Info, kLifecycleTarget, "Manifest reprocessed successfully with new IP"); }));
  EXPECT_TRUE(logs.contains(Level::Info, kLifecycleTarget,
                            "LAN IP changed: Some(\"192.0.2.7\") -> 192.0.2.8, reprocessing manifest"));
  ASSERT_TRUE(eventually([&] { return written_pid("uses-ip") != uses_ip_pid; }));
  ASSERT_TRUE(eventually([&] { return read_text(service_dir("uses-ip") / "ip.txt") == "192.0.2.8\n"; }));
  EXPECT_TRUE(eventually([&] { return !process_alive(uses_ip_pid); }));
  // Two whole passes after the restart: the other service was left alone all along.
  const Timestamp restarted = now_utc();
  ASSERT_TRUE(two_passes_after(o, restarted));
  EXPECT_EQ(written_pid("plain"), plain_pid);
  EXPECT_TRUE(process_alive(plain_pid));
  EXPECT_FALSE(logs.contains_text("Service 'plain' configuration changed"));
  EXPECT_TRUE(logs.contains_text("Service 'uses-ip' configuration changed"));
  // The re-applied entry is stored again under its version, later; the running copy carries the
  // new address.
  const auto history = o.store()->list_manifests().value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_GT(*history[0].applied_at, *stored.applied_at);
  EXPECT_EQ(o.reconciler().manifest()->services.at("uses-ip").config.binary()->env.at("IP"), "192.0.2.8");
}

TEST_F(OrchestratorEndToEnd, ConcurrentSetsLeaveTheNewestEntryRunning) {
  Orchestrator& o = orchestrator();
  ASSERT_TRUE(run(o.start()));
  const int n = 8;
  std::vector<std::string> services(n);
  for (int i = 0; i < n; ++i) {
    services[i] = script_service("api", "echo $$ > pid.txt\necho \"$VERSION\" > version.txt\nexec sleep 300\n",
                                 R"(,"env":{"VERSION":"v)" + std::to_string(i) + "\"}" + kHealthy);
  }
  async::testing::run_many(runtime_.executor(), n, [&](int i) -> boost::asio::awaitable<void> {
    auto r = co_await o.set_manifest(manifest_of("v" + std::to_string(i), services[i]));
    EXPECT_TRUE(r.has_value()) << r.error().to_string();
  });
  const std::string newest = newest_stored(o);
  EXPECT_EQ(o.reconciler().manifest()->version, newest);
  EXPECT_EQ(o.reconciler().manifest()->services.at("api").config.binary()->env.at("VERSION"), newest);
  // What finally runs is the newest entry's service.
  EXPECT_TRUE(eventually([&] { return read_text(service_dir("api") / "version.txt") == newest + "\n"; }))
      << read_text(service_dir("api") / "version.txt") << " vs " << newest;
  EXPECT_TRUE(eventually([&] {
    const std::uint32_t pid = written_pid("api");
    return pid != 0 && process_alive(pid);
  }));
}

}  // namespace
}  // namespace corvane::testing_util
