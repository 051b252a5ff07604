// A failed download, through real passes: archives served from a loopback HTTP server, real
// processes. A download that failed shows as the failed start it is.
#include <gtest/gtest.h>

#include "reconciler/controller/archive_fixtures.h"
#include "reconciler/controller/test_http_server.h"
#include "reconciler/loop/loop_fixture.h"
#include "util/log.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ReconcileAction::Kind;
using testing::accepts_connections;
using testing::eventually;
using testing::process_gone;

class ChangeReadinessTest : public testing::LoopFixture {
 protected:
  // Serves a tar.gz of `entries` at `target` (a path, with any query).
  void serve(const std::string& target, const std::vector<testing::FixtureEntry>& entries) {
    const fs::path archive = archives_ / ("a" + std::to_string(++archive_count_) + ".tar.gz");
    testing::build_archive(archive, "tar.gz", entries);
    server_.set(target, testing::TestResponse{.body = testing::read_file(archive)});
  }
  // Waits until no download of `name` runs.
  void wait_for_download(const std::string& name) {
    ASSERT_TRUE(eventually([&] { return !reconciler().controller()->is_downloading(name); }, 60s));
  }
  ServiceInstance listed(const std::string& name) {
    for (ServiceInstance& instance : run(reconciler().list_services())) {
      if (instance.service.name == name) return std::move(instance);
    }
    ADD_FAILURE() << name << " is not listed";
    return {};
  }
  // The service as both queries show it: the same state and error text.
  using Shown = std::pair<std::string, std::optional<std::string>>;
  Shown shown(const std::string& name) {
    std::optional<ServiceInstance> one = run(reconciler().get_service(name));
    EXPECT_TRUE(one);
    if (!one) return {"<none>", std::nullopt};
    const ServiceInstance all = listed(name);
    EXPECT_EQ(all.status, one->status);
    return {std::string(to_string(one->status.state)), one->status.error_message};
  }

  testing::TempDir archives_;
  int archive_count_ = 0;
  testing::TestHttpServer server_;
};

// A first start whose download fails: Failed with the download's text (the URL without its
// credentials and query) in both queries and in the status counts, on every pass that retries it;
// Stopped once stopped on request; Running with no error once a download succeeds.
TEST_F(ChangeReadinessTest, AFailedDownloadShowsAsFailedWithItsTextUntilADownloadSucceeds) {
  const std::string target = "/dl/app.tar.gz?token=s3cret";
  std::string source = server_.url(target);
  source.replace(source.find("127.0.0.1"), 0, "user:pa55@");
  Service app;
  app.name = "app";
  app.source = source;
  app.shutdown_timeout = "2s";
  app.health_check.delay = "1h";
  app.config = ServiceConfig{ServiceConfig::Binary{std::nullopt, "run.sh", {}, {}}};
  set_services({app});
  const std::string error = "Network error: HTTP 404 Not Found from '" + server_.url("/dl/app.tar.gz") + "'";

  for (int round = 0; round < 2; ++round) {
    const std::vector<ReconcileResult> results = pass();
    const ReconcileResult* start = find(results, "app", Kind::Start);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->error, "Service 'app' error: Download started in background");
    wait_for_download("app");
    EXPECT_EQ(shown("app"), Shown("Failed", error));
    EXPECT_EQ(run(reconciler().get_status()).services_failed, 1u);
  }

  reconciler().stopped_on_request().insert("app");
  EXPECT_EQ(shown("app"), Shown("Stopped", std::nullopt));
  reconciler().stopped_on_request().erase("app");

  serve(target, {{"run.sh", "file", "#!/bin/sh\nexec sleep 60\n", 0755}});
  pass();
  wait_for_download("app");
  const std::vector<ReconcileResult> started = pass();
  const ReconcileResult* start = find(started, "app", Kind::Start);
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(start->success) << start->error.value_or("");
  EXPECT_NE(pid_of("app"), 0u);
  EXPECT_EQ(shown("app"), Shown("Running", std::nullopt));
  EXPECT_EQ(run(reconciler().get_status()).services_failed, 0u);
}

}  // namespace
}  // namespace corvane
