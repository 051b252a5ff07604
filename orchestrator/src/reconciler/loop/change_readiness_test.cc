// A changed definition and a failed download, through real passes: archives served from a loopback
// HTTP server, real processes and sockets. A change is carried out only once the new definition
// can start, and until then the running instance serves on and shows why; a download that failed
// shows as the failed start it is.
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
  // `base` with a new source at `target`, whose archive serves HTTP on `port` from its run.sh.
  Service listening_at(const Service& base, const std::string& target, std::uint16_t port) {
    serve(target, {{"run.sh", "file",
                    "#!/bin/sh\nexec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1\n", 0755}});
    Service changed = base;
    changed.source = server_.url(target);
    changed.config.binary()->port = port;
    return changed;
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

// A new source that answers 404, an archive without the named program, and a definition that
// names a program its unpacked tree lacks: each time the running instance keeps serving (same
// PID, its port answers) and both queries show why the new definition cannot start. A change
// whose archive is ready then restarts it.
TEST_F(ChangeReadinessTest, AChangeStopsTheRunningInstanceOnlyOnceTheNewDefinitionCanStart) {
  log::CaptureSink sink;
  const std::uint16_t port = testing::free_port();
  Service web = http_service("web", port);
  set_services({web});
  pass();
  const std::uint32_t pid = pid_of("web");
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(eventually([&] { return accepts_connections(port); }, 30s));

  struct Case {
    std::string name;
    std::function<void(Service&)> change;
    bool downloads;
    std::string error;  // {dir}: the new definition's unpacked tree; a final "*": any ending
  } cases[] = {
      {"a source that answers 404", [&](Service& s) { s.source = server_.url("/gone/web.tar.gz"); }, true,
       "Network error: HTTP 404 Not Found from '" + server_.url("/gone/web.tar.gz") + "'"},
      {"an archive without the program",
       [&](Service& s) {
         serve("/empty/web.tar.gz", {{"README", "file", "no program here\n"}});
         s.source = server_.url("/empty/web.tar.gz");
       },
       true, "File system error at '{dir}/run.sh': Binary '{dir}/run.sh' not found"},
      {"a damaged archive",
       [&](Service& s) {
         server_.set("/damaged/web.tar.gz", testing::TestResponse{.body = "not a gzip stream"});
         s.source = server_.url("/damaged/web.tar.gz");
       },
       true, "Failed to extract tar.gz: *"},
      {"a program the cached tree lacks", [&](Service& s) { s.config.binary()->binary = "missing.sh"; }, false,
       "File system error at '{dir}/missing.sh': Binary '{dir}/missing.sh' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service changed = web;
    c.change(changed);
    set_services({changed});
    std::string error = c.error;
    const std::string dir = extracted_dir(changed).string();
    for (std::size_t at; (at = error.find("{dir}")) != std::string::npos;) error.replace(at, 5, dir);

    if (c.downloads) {  // the first pass sets the download going
      pass();
      EXPECT_EQ(pid_of("web"), pid);
      wait_for_download("web");
    }
    for (int round = 0; round < 2; ++round) {  // a 404 is fetched again on each pass
      std::vector<ReconcileResult> results = pass();
      const ReconcileResult* restart = find(results, "web", Kind::Restart);
      ASSERT_NE(restart, nullptr);
      EXPECT_TRUE(restart->success);
      EXPECT_EQ(restart->new_state, ServiceState::Running);
      if (c.downloads) wait_for_download("web");
      EXPECT_EQ(pid_of("web"), pid);
      EXPECT_FALSE(process_gone(pid));
      EXPECT_TRUE(accepts_connections(port));
      const auto [state, message] = shown("web");
      EXPECT_EQ(state, "Running");
      if (error.ends_with('*')) {
        EXPECT_TRUE(message && message->starts_with(error.substr(0, error.size() - 1))) << message.value_or("none");
      } else {
        EXPECT_EQ(message, error);
      }
      std::optional<ServiceInstance> one = run(reconciler().get_service("web"));
      EXPECT_EQ(one->status.pid, pid);
      EXPECT_EQ(run(reconciler().get_status()).services_running, 1u);
    }
    EXPECT_FALSE(sink.contains_text("Restarting service: web"));
    // The reason is a lasting failure: written once, however many passes meet it (a download that
    // fails is the download's own lasting failure instead).
    std::size_t warnings = 0;
    for (const log::Event& e : sink.events()) {
      warnings += e.level == log::Level::Warn &&
                  e.message.starts_with("Service 'web' keeps its running instance: its new definition cannot start: ");
    }
    EXPECT_LE(warnings, 1u);
    if (!c.downloads) {
      EXPECT_EQ(warnings, 1u);
    }
    sink.clear();
  }

  // A change whose archive holds its program: the old instance goes, the new one runs and the
  // reason is gone.
  const std::uint16_t new_port = testing::free_port();
  set_services({listening_at(web, "/good/web.tar.gz", new_port)});
  pass();  // sets the download going; the old instance still serves
  wait_for_download("web");
  EXPECT_EQ(pid_of("web"), pid);
  const std::vector<ReconcileResult> restarted = pass();
  const ReconcileResult* restart = find(restarted, "web", Kind::Restart);
  ASSERT_NE(restart, nullptr);
  EXPECT_TRUE(restart->success) << restart->error.value_or("");
  EXPECT_TRUE(sink.contains(log::Level::Info, kControllerTarget, "Restarting service: web"));
  EXPECT_TRUE(sink.contains_text("The new definition of service 'web' no longer fails after "));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_NE(pid_of("web"), 0u);
  EXPECT_TRUE(eventually([&] { return accepts_connections(new_port); }, 30s));
  EXPECT_EQ(shown("web"), Shown("Running", std::nullopt));
}

// A change whose archive hangs after its head, then a newer change served at once: the running
// instance serves on and shows that the download runs, the hung download gives way, and the
// newest definition runs within a few seconds instead of after the hung one's time limit.
TEST_F(ChangeReadinessTest, ANewerChangeDoesNotWaitForAHungDownload) {
  const std::uint16_t port = testing::free_port();
  const Service web = http_service("web", port);
  set_services({web});
  pass();
  const std::uint32_t pid = pid_of("web");
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(eventually([&] { return accepts_connections(port); }, 30s));

  server_.set("/v2/web.tar.gz", testing::TestResponse{.body = std::string(100000, 'x'), .body_delay = 600s});
  Service v2 = web;
  v2.source = server_.url("/v2/web.tar.gz");
  set_services({v2});
  pass();
  ASSERT_TRUE(eventually([&] { return server_.requests() == 1; }, 30s));
  EXPECT_EQ(shown("web"), Shown("Running", "Download in progress"));
  EXPECT_EQ(pid_of("web"), pid);

  const std::uint16_t new_port = testing::free_port();
  set_services({listening_at(web, "/v3/web.tar.gz", new_port)});
  pass();  // v3's download starts at once
  ASSERT_TRUE(eventually([&] { return !reconciler().controller()->is_downloading("web"); }, 30s));
  EXPECT_EQ(pid_of("web"), pid);
  const std::vector<ReconcileResult> results = pass();
  const ReconcileResult* restart = find(results, "web", Kind::Restart);
  ASSERT_NE(restart, nullptr);
  EXPECT_TRUE(restart->success) << restart->error.value_or("");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_TRUE(eventually([&] { return accepts_connections(new_port); }, 30s));
  EXPECT_EQ(shown("web"), Shown("Running", std::nullopt));
}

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

  reconciler().request_stop("app");
  EXPECT_EQ(shown("app"), Shown("Stopped", std::nullopt));
  reconciler().withdraw_stop("app");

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
