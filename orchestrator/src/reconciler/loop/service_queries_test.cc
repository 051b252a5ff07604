// The service queries over a real store, real marker files and real probes.
#include <signal.h>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconciler/controller/start_fixture.h"
#include "reconciler/loop/reconciler_fixture.h"
#include "reconciler/records/test_markers.h"
#include "util/log.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

Service binary_service(const std::string& name, std::optional<std::uint16_t> port) {
  Service service;
  service.name = name;
  service.label = name;
  service.source = "http://127.0.0.1:9/" + name + ".tar.gz";
  service.config = ServiceConfig{ServiceConfig::Binary{port, "bin/run", {}, {}}};
  service.health_check.method.shape = HealthCheckMethod::Tcp{};
  return service;
}

class ServiceQueriesTest : public testing::ReconcilerFixture {
 protected:
  void set_manifest(std::vector<Service> services) {
    auto manifest = std::make_shared<Manifest>();
    manifest->version = "1";
    for (Service& s : services) manifest->services.emplace(s.name, std::move(s));
    reconciler().set_manifest(std::move(manifest));
  }
  // A marker of a running instance of `name` on `port`.
  InstanceMarker save_marker(const std::string& name, std::uint16_t port) {
    InstanceMarker marker = testing::binary_marker(name);
    marker.process->port = port;
    EXPECT_TRUE(reconciler().store()->save(marker));
    return marker;
  }
  std::optional<ServiceInstance> get(const std::string& name) { return run(reconciler().get_service(name)); }
};

TEST_F(ServiceQueriesTest, ManifestServiceWithoutMarkerIsStoppedOrDownloading) {
  set_manifest({binary_service("api", 8081)});
  auto api = get("api");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status.state, ServiceState::Stopped);
  EXPECT_EQ(api->status.port, 8081);
  EXPECT_EQ(api->status.pid, std::nullopt);
  EXPECT_EQ(api->status.health, HealthInfo{});
  EXPECT_EQ(api->status.restart, RestartInfo{});
  EXPECT_EQ(api->service, binary_service("api", 8081));

  reconciler().controller()->set_download_result("api", DownloadResult::in_progress());
  EXPECT_EQ(get("api")->status.state, ServiceState::Downloading);
  auto list = run(reconciler().list_services());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].status.state, ServiceState::Downloading);
}

TEST_F(ServiceQueriesTest, MarkersAreReportedWithTheManifestsCurrentDefinition) {
  set_manifest({binary_service("api", 9000)});
  save_marker("api", 8080);   // written for an older definition
  save_marker("gone", 8082);  // its service has left the manifest
  auto api = get("api");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status.state, ServiceState::Running);
  EXPECT_EQ(api->status.pid, 4242u);
  EXPECT_EQ(api->status.port, 8080);  // what runs, not what the manifest now says
  EXPECT_EQ(api->service, binary_service("api", 9000));

  auto gone = get("gone");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->service.source, "recovered");
  EXPECT_EQ(get("never"), std::nullopt);
  EXPECT_EQ(get("../etc"), std::nullopt);  // a name that is no path component finds nothing

  auto list = run(reconciler().list_services());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].service.name, "api");  // the manifest's services first, then orphaned markers
  EXPECT_EQ(list[1].service.name, "gone");
  EXPECT_EQ(list[1].service.source, "recovered");
}

TEST_F(ServiceQueriesTest, WithoutManifestEveryMarkerIsListed) {
  save_marker("a", 8080);
  save_marker("b", 8081);
  EXPECT_EQ(get("a")->service.source, "recovered");
  auto list = run(reconciler().list_services());
  EXPECT_EQ(list.size(), 2u);
}

TEST_F(ServiceQueriesTest, HealthCheckOnDemandIsStoredInTheMarker) {
  testing::LoopbackListener listener;
  set_manifest({binary_service("api", listener.port()), binary_service("idle", testing::free_port())});
  const InstanceMarker before = save_marker("api", listener.port());
  save_marker("orphan", listener.port());

  auto health = run(reconciler().check_health_service("api"));
  ASSERT_TRUE(health) << health.error().to_string();
  EXPECT_EQ(health->status, HealthStatus::healthy());
  auto stored = reconciler().store()->load("api");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->health, *health);
  EXPECT_EQ((*stored)->created_at, before.created_at);

  listener.close();
  health = run(reconciler().check_health_service("api"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_EQ(health->consecutive_failures, 1u);
  EXPECT_EQ((*reconciler().store()->load("api"))->health, *health);

  // A stopped manifest service has nothing to probe, and nothing is stored.
  health = run(reconciler().check_health_service("idle"));
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().to_string(), "Service 'idle' error: Service is not running");
  EXPECT_FALSE(*reconciler().store()->load("idle"));

  auto orphan = run(reconciler().check_health_service("orphan"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().to_string(), "Service 'orphan' not found");
}

// While it lives, no file of this process may grow past `bytes` (a write past it fails with EFBIG,
// as on a full disk, and SIGXFSZ is ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  sighandler_t previous_ = SIG_DFL;
};

// A save that fails at every check (each time on a fresh temporary file) is one lasting failure:
// written once, and its end written with the number of checks it lasted.
TEST_F(ServiceQueriesTest, AHealthSaveThatKeepsFailingIsWrittenOnceAndItsEndWithTheCount) {
  testing::LoopbackListener listener;
  set_manifest({binary_service("api", listener.port())});
  save_marker("api", listener.port());
  log::CaptureSink sink;
  {
    FileSizeLimit limit(16);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(reconciler().check_health_service("api")));
  }
  std::size_t failures = 0;
  for (const log::Event& e : sink.events()) {
    failures += e.level == log::Level::Warn && e.message.starts_with("Failed to save health check update for api: ");
  }
  EXPECT_EQ(failures, 1u);
  ASSERT_TRUE(run(reconciler().check_health_service("api")));
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget,
                            "Saving the health check update for api no longer fails after 3 checks (last: Failed to "
                            "write to temp file: File too large)"));
}

}  // namespace
}  // namespace corvane
