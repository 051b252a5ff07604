// The orchestrator routes over real HTTP on 127.0.0.1, against a real Orchestrator whose binary
// services come from archives served on 127.0.0.1: the status census, the lifecycle, and the
// resets with their refusals while the orchestrator or its services run.
#include "api/orchestrator_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "api/api_route_fixture.h"

namespace corvane::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_util::eventually;
using testing_util::manifest_text;
using testing_util::process_alive;

// Serves one archive that all the services in these tests use, and adds helpers for reading the
// status and process ids through the API.
class OrchestratorRoutesTest : public api::testing::ApiRouteFixture {
 protected:
  // The script writes its own process id to pid.txt, then exec replaces the shell with sleep, so
  // the id in the file stays that of the running service. The file doubles as a sign that the
  // service has really run.
  OrchestratorRoutesTest() { serve("web.tar.gz", "#!/bin/sh\necho $$ > pid.txt\nexec sleep 300\n"); }

  // Checks the status code and content type on each use, so the tests below need only look at the
  // body.
  static json status(api::testing::TestApi& api) {
    auto r = api.request("GET", "/api/orchestrator/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    return json::parse(r.body);
  }
  // Returns 0 while the service has no process, which lets callers poll with `pid_of(...) != 0`.
  // Each id found is also handed to the fixture's remember().
  std::uint32_t pid_of(api::testing::TestApi& api, const std::string& name) {
    const json pid = body_of(api.request("GET", "/api/services/" + name))["status"]["pid"];
    if (!pid.is_number()) return 0;
    remember(pid);
    return pid.get<std::uint32_t>();
  }
  // Both tests are needed: fs::is_empty throws for a missing path and is true for an empty regular
  // file.
  static bool is_empty_dir(const fs::path& dir) { return fs::is_directory(dir) && fs::is_empty(dir); }
};

// Takes one orchestrator through its states in order: fresh, with a manifest, with an orphaned
// service, after a failed refresh, running, and stopped again. Each step builds on the one before.
TEST_F(OrchestratorRoutesTest, TheStatusCountsTheManifestAndTheMarkersInItsKeyOrder) {
  OrchestratorConfig c = config();
  // Turns the manifest refresh on, so that manifest_refresh_enabled is true and the next refresh
  // can be checked against the last.
  c.manifest_refresh_interval = "1m";
  orchestrator_.emplace(build(c).value());
  auto api = serve_api();

  auto first = api->request("GET", "/api/orchestrator/status");
  // Parsed as ordered_json because plain nlohmann::json sorts its keys, which would hide the order
  // this test is about.
  const auto ordered = nlohmann::ordered_json::parse(first.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "version", "started_at", "host", "reconciler",
                                            "manifest_refresh_enabled", "last_manifest_refresh_at",
                                            "next_manifest_refresh_at"}));
  std::vector<std::string> reconciler_keys;
  for (const auto& [key, value] : ordered["reconciler"].items()) reconciler_keys.push_back(key);
  EXPECT_EQ(reconciler_keys,
            (std::vector<std::string>{"status", "manifest_version", "last_reconciliation_at", "next_reconciliation_at",
                                      "services_total", "services_running", "services_stopped", "services_failed",
                                      "services_starting", "services_downloading", "services_initializing",
                                      "services_not_supported"}));
  json s = status(*api);
  EXPECT_EQ(s["status"], "stopped");
  EXPECT_EQ(s["version"], "0.1.2");
  EXPECT_EQ(s["host"], (json{{"platform", orchestrator().platform().os},
                             {"arch", orchestrator().platform().arch},
                             {"lan_ip", "192.0.2.7"}}));
  EXPECT_EQ(s["reconciler"]["status"], "stopped");
  // Nothing has been set, reconciled or refreshed yet: the keys are present, but null.
  EXPECT_TRUE(s["reconciler"]["manifest_version"].is_null());
  EXPECT_TRUE(s["reconciler"]["last_reconciliation_at"].is_null());
  EXPECT_EQ(s["reconciler"]["services_total"], 0);
  EXPECT_EQ(s["manifest_refresh_enabled"], true);
  EXPECT_TRUE(s["last_manifest_refresh_at"].is_null());
  EXPECT_TRUE(s["next_manifest_refresh_at"].is_null());
  // Kept for the last line of the test: starting and stopping the orchestrator must not change
  // this time.
  const std::string started_at = s["started_at"];

  // Three services, none started: all stopped. One started: one running.
  const std::string three =
      service("web", "web.tar.gz") + "," + service("two", "web.tar.gz") + "," + service("three", "web.tar.gz");
  ASSERT_TRUE(run(orchestrator().set_manifest(manifest_of("3", three))));
  s = status(*api);
  EXPECT_EQ(s["reconciler"]["manifest_version"], "3");
  EXPECT_EQ(s["reconciler"]["services_total"], 3);
  EXPECT_EQ(s["reconciler"]["services_stopped"], 3);
  // The orchestrator is still stopped here; a service can be started on request without its loop.
  ASSERT_TRUE(start_through_api(*api, "web"));
  // Called only so that the process id is remembered; the result isn't needed.
  pid_of(*api, "web");
  // The web service leaves the manifest: its marker counts on as an orphan.
  ASSERT_TRUE(run(orchestrator().set_manifest(
      manifest_of("2", service("two", "web.tar.gz") + "," + service("three", "web.tar.gz")))));
  s = status(*api);
  // Two services of the manifest, both stopped, plus the running orphan `web` make three, although
  // the manifest itself now lists only two.
  EXPECT_EQ(s["reconciler"]["services_total"], 3);
  EXPECT_EQ(s["reconciler"]["services_running"], 1);
  EXPECT_EQ(s["reconciler"]["services_stopped"], 2);
  for (const char* zero :
       {"services_failed", "services_downloading", "services_initializing", "services_not_supported"}) {
    EXPECT_EQ(s["reconciler"][zero], 0) << zero;
  }

  // A refresh attempt (it fails: no source) moves the refresh time; the next is a minute later.
  EXPECT_EQ(api->request("POST", "/api/manifest/refresh").status, 500);
  s = status(*api);
  ASSERT_TRUE(s["last_manifest_refresh_at"].is_string());
  const auto last = parse_rfc3339(s["last_manifest_refresh_at"].get<std::string>());
  const auto next = parse_rfc3339(s["next_manifest_refresh_at"].get<std::string>());
  ASSERT_TRUE(last && next);
  // The two times are compared with each other and not with the clock, so a slow machine can't
  // break the check.
  EXPECT_EQ(*next - *last, std::chrono::minutes(1));

  ASSERT_EQ(api->request("POST", "/api/orchestrator/start").status, 204);
  // The start answers before the first pass has been recorded, so the time has to be polled for.
  EXPECT_TRUE(eventually([&] { return status(*api)["reconciler"]["last_reconciliation_at"].is_string(); }));
  s = status(*api);
  EXPECT_EQ(s["status"], "running");
  EXPECT_EQ(s["reconciler"]["status"], "running");
  const auto pass = parse_rfc3339(s["reconciler"]["last_reconciliation_at"].get<std::string>());
  const auto next_pass = parse_rfc3339(s["reconciler"]["next_reconciliation_at"].get<std::string>());
  ASSERT_TRUE(pass && next_pass);
  // Both times come from one status answer, so the gap of one second can be checked exactly.
  EXPECT_EQ(*next_pass - *pass, std::chrono::seconds(1));

  ASSERT_EQ(api->request("POST", "/api/orchestrator/stop").status, 204);
  s = status(*api);
  EXPECT_EQ(s["status"], "stopped");
  EXPECT_EQ(s["reconciler"]["status"], "stopped");
  // Equal to the value read at the beginning: the time belongs to the orchestrator object and not
  // to its latest start.
  EXPECT_EQ(s["started_at"], started_at);
}

// Follows a single service by its process id: the same id means it was left alone, a new one that
// it was started again.
TEST_F(OrchestratorRoutesTest, StartStopAndRestartAnswer204AndStartNothingTwice) {
  auto api = serve_api();
  ASSERT_TRUE(run(orchestrator().set_manifest(manifest_of("1", service("web", "web.tar.gz")))));
  ASSERT_EQ(api->request("POST", "/api/orchestrator/start").status, 204);
  // The reconciliation loop starts the service after the 204 has been sent, hence the wait.
  EXPECT_TRUE(eventually([&] { return pid_of(*api, "web") != 0; }));
  const std::uint32_t pid = pid_of(*api, "web");

  // A second start is not an error; it answers like the first and must leave the running service
  // as it is.
  auto again = api->request("POST", "/api/orchestrator/start");
  EXPECT_EQ(again.status, 204);
  EXPECT_EQ(again.body, "");
  // Gives the loop two more passes in which it could wrongly start a second copy; only then does
  // comparing the process ids prove anything.
  EXPECT_TRUE(two_passes_after(orchestrator(), now_utc()));
  EXPECT_EQ(pid_of(*api, "web"), pid);

  // The restart stops every service, then the loop starts them again.
  EXPECT_EQ(api->request("POST", "/api/orchestrator/restart").status, 204);
  // Checked at once, without polling: the old process has to be gone by the time the restart
  // answers.
  EXPECT_FALSE(process_alive(pid));
  EXPECT_EQ(status(*api)["status"], "running");
  // While the service is coming up its id is 0, so being different from the old id isn't enough.
  EXPECT_TRUE(eventually([&] {
    const auto p = pid_of(*api, "web");
    return p != 0 && p != pid;
  }));

  const std::uint32_t restarted = pid_of(*api, "web");
  EXPECT_EQ(api->request("POST", "/api/orchestrator/stop").status, 204);
  // As with the restart, the service must have ended before the stop answers.
  EXPECT_FALSE(process_alive(restarted));
  // Stopping a stopped orchestrator succeeds as well.
  EXPECT_EQ(api->request("POST", "/api/orchestrator/stop").status, 204);
  EXPECT_EQ(status(*api)["status"], "stopped");
}

// Tries all three resets against a running orchestrator, then checks that the database, the cache,
// the service's data and its process are all still there.
TEST_F(OrchestratorRoutesTest, ResetsAreRefusedWhileTheOrchestratorRunsAndTouchNothing) {
  auto api = serve_api();
  ASSERT_TRUE(run(orchestrator().set_manifest(manifest_of("1", service("web", "web.tar.gz")))));
  ASSERT_EQ(api->request("POST", "/api/orchestrator/start").status, 204);
  EXPECT_TRUE(eventually([&] { return pid_of(*api, "web") != 0; }));
  const std::uint32_t pid = pid_of(*api, "web");
  // The service writes its file itself, once it runs: wait for it, so that it stands for the data kept.
  ASSERT_TRUE(eventually([&] { return fs::exists(service_dir("web") / "pid.txt"); }));
  // The number of entries in the whole cache tree, taken before the resets and compared
  // afterwards; a default-made iterator marks the end.
  const auto cache_entries = std::distance(fs::recursive_directory_iterator(tmp_ / "cache"), {});

  for (const std::string what : {"database", "cache", "data"}) {
    auto r = api->request("POST", "/api/orchestrator/reset_" + what);
    EXPECT_EQ(r.status, 409) << what;
    // The full text has three parts: the route's prefix, the "State error: " of the error itself,
    // and the refusal, which is what makes the status 409.
    EXPECT_EQ(body_of(r), (json{{"error", "Failed to reset " + what + ": State error: Cannot reset " + what +
                                              " while orchestrator is running"}}));
  }
  // The manifest can still be read, so the database was kept; the next checks stand for the cache,
  // the data directory and the process.
  EXPECT_EQ(api->request("GET", "/api/manifest").status, 200);
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(tmp_ / "cache"), {}), cache_entries);
  EXPECT_TRUE(fs::exists(service_dir("web") / "pid.txt"));
  EXPECT_TRUE(process_alive(pid));
}

// Runs the resets in an order that their conditions allow: the database while a service is live,
// then, once it is stopped, the cache and the data. After that it checks that the emptied system
// can still take a manifest and run a service.
TEST_F(OrchestratorRoutesTest, ResetsAfterAStopEmptyTheirStoreAndTheSystemWorksOn) {
  auto api = serve_api();
  ASSERT_EQ(api->request("POST", "/api/manifest", "Content-Type: application/json\r\n",
                         manifest_text("1", service("web", "web.tar.gz")))
                .status,
            201);
  ASSERT_TRUE(start_through_api(*api, "web"));
  remember(pid_of(*api, "web"));

  // Stopped orchestrator, but a service started on request still runs: the directory resets would
  // pull its files from under it, so they are refused; the history may go.
  ASSERT_EQ(api->request("POST", "/api/orchestrator/stop").status, 204);
  // Stopping the orchestrator also stopped the service, so it is started again to have one that
  // runs on its own.
  ASSERT_TRUE(start_through_api(*api, "web"));
  const std::uint32_t live = pid_of(*api, "web");
  // The database is left out because its reset is allowed while services run, as the 204 further
  // down shows.
  for (const std::string what : {"cache", "data"}) {
    auto r = api->request("POST", "/api/orchestrator/reset_" + what);
    EXPECT_EQ(r.status, 409) << what;
    // The refusal names the running services, here the single `web`.
    EXPECT_EQ(body_of(r)["error"],
              "Failed to reset " + what + ": State error: Cannot reset " + what + " while services are running: web");
  }
  EXPECT_TRUE(process_alive(live));

  EXPECT_EQ(api->request("POST", "/api/orchestrator/reset_database").status, 204);
  // With the history gone there is no current manifest (404), while the history route still
  // answers with an empty list.
  EXPECT_EQ(api->request("GET", "/api/manifest").status, 404);
  EXPECT_EQ(api->request("GET", "/api/manifest/history").body, R"({"data":[],"total":0})");
  // The service can still be stopped after its manifest is gone, and it has to be: the two resets
  // below are refused for as long as it runs.
  EXPECT_EQ(api->request("POST", "/api/services/web/stop").status, 204);

  auto cache = api->request("POST", "/api/orchestrator/reset_cache");
  EXPECT_EQ(cache.status, 204) << cache.body;
  // The reset empties the directory but keeps it, so later downloads have a place to go.
  EXPECT_TRUE(is_empty_dir(tmp_ / "cache"));
  auto data = api->request("POST", "/api/orchestrator/reset_data");
  EXPECT_EQ(data.status, 204) << data.body;
  // The file the service wrote on its last run went with the data reset.
  EXPECT_FALSE(fs::exists(service_dir("web") / "pid.txt"));
  fs::remove_all(tmp_ / "cache");
  EXPECT_EQ(api->request("POST", "/api/orchestrator/reset_cache").status, 204);  // a missing cache is created
  EXPECT_TRUE(is_empty_dir(tmp_ / "cache"));

  // The history goes on in the new database; the service downloads again and runs.
  ASSERT_EQ(api->request("POST", "/api/manifest", "Content-Type: application/json\r\n",
                         manifest_text("2", service("web", "web.tar.gz")))
                .status,
            201);
  // The new database serves the manifest just posted, version 2, and nothing of version 1.
  EXPECT_EQ(body_of(api->request("GET", "/api/manifest"))["version"], "2");
  ASSERT_TRUE(start_through_api(*api, "web"));
  EXPECT_NE(pid_of(*api, "web"), 0u);
  // The database file lies inside the data directory, and it is there after both the database
  // reset and the data reset.
  EXPECT_TRUE(fs::exists(tmp_ / "data" / Store::kFileName));
}

// Puts a regular file where the cache directory should be, so the reset fails for a reason other
// than something running. The text lacks "Cannot reset cache while ", which makes it 500 and not
// 409.
TEST_F(OrchestratorRoutesTest, AResetThatFailsAnswers500) {
  auto api = serve_api();
  fs::remove_all(tmp_ / "cache");
  std::ofstream(tmp_ / "cache") << "a file where the cache should be";
  auto r = api->request("POST", "/api/orchestrator/reset_cache");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(body_of(r)["error"], "Failed to reset cache: State error: Refusing to reset cache directory '" +
                                     (tmp_ / "cache").string() + "': it is not a directory");
  // The reset must not delete what it didn't expect to find.
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "cache"));
}

// A start and a data reset sent together: the reset either runs before the start (204) or is
// refused because the orchestrator runs (409), never half way through a start; the history and
// the services work on either way.
TEST_F(OrchestratorRoutesTest, AStartAndAResetAtOnceNeverOverlap) {
  auto api = serve_api();
  // Which request wins depends on thread timing, so the race is run eight times to give both
  // orders a chance. Each round needs a stopped orchestrator, which the stop at its end provides.
  for (int round = 0; round < 8; ++round) {
    ASSERT_EQ(api->request("POST", "/api/manifest", "Content-Type: application/json\r\n",
                           manifest_text("v" + std::to_string(round), service("web", "web.tar.gz")))
                  .status,
              201);
    // std::launch::async gives each request a thread of its own; the default policy could run them
    // one after the other and there would be no race.
    auto start = std::async(std::launch::async, [&] { return api->request("POST", "/api/orchestrator/start"); });
    auto reset = std::async(std::launch::async, [&] { return api->request("POST", "/api/orchestrator/reset_data"); });
    const auto started = start.get();
    const auto reset_answer = reset.get();
    EXPECT_EQ(started.status, 204) << started.body;
    // Either order is correct, so both statuses pass; the body is printed if it is anything else.
    EXPECT_TRUE(reset_answer.status == 204 || reset_answer.status == 409) << reset_answer.body;
    // The loop starts the service and records it; the history takes a new manifest.
    EXPECT_TRUE(eventually([&] { return pid_of(*api, "web") != 0; })) << "round " << round;
    // The record in the service's directory shows that the reset did not leave the data directory
    // unusable for the start.
    EXPECT_TRUE(eventually([&] { return fs::exists(service_dir("web") / "instance.json"); })) << "round " << round;
    ASSERT_EQ(api->request("POST", "/api/manifest", "Content-Type: application/json\r\n",
                           manifest_text("w" + std::to_string(round), service("web", "web.tar.gz")))
                  .status,
              201);
    // Versions differ within a round, as in v0 before the race and w0 after it, so reading w0
    // proves that the later write reached the store.
    EXPECT_EQ(body_of(api->request("GET", "/api/manifest"))["version"], "w" + std::to_string(round));
    ASSERT_EQ(api->request("POST", "/api/orchestrator/stop").status, 204);
  }
}

// The failure answers, over an orchestrator that fails each operation with a chosen text.
class FailingOrchestrator : public api::testing::FakeOrchestrator {
 public:
  explicit FailingOrchestrator(std::string text) : text_(std::move(text)) {}
  boost::asio::awaitable<Status> run_operation(OrchestratorOperation) override {
    // Ignores which operation was asked for, so a test case can pair any route with any error
    // text.
    co_return fail(CorvaneError::state(text_));
  }

 private:
  std::string text_;
};

// Checks the mapping from error text to status and prefix without a real orchestrator. The texts
// in the rows come without "State error: ", which the error adds and the expected body includes.
TEST(OrchestratorOperationAnswers, MapEachFailureToItsPrefixAndStatus) {
  struct Case {
    std::string route;
    std::string message;
    int status;
    std::string prefix;
  };
  // The rows cover failures of the plain operations, which are 500 whatever they say, and for
  // resets both refusals (409) and other failures (500).
  for (const Case& c : std::vector<Case>{
           {"start", "Reconciler is already running", 500, "Failed to start orchestrator: "},
           {"stop", "Failed to stop web", 500, "Failed to stop orchestrator: "},
           {"restart", "Failed to stop web", 500, "Failed to restart orchestrator: "},
           {"reset_database", "Failed to open table: disk I/O error", 500, "Failed to reset database: "},
           {"reset_database", "Cannot reset database while orchestrator is running", 409, "Failed to reset database: "},
           // Another reset's refusal text does not make a conflict of this one.
           {"reset_cache", "Cannot reset data while orchestrator is running", 500, "Failed to reset cache: "},
           {"reset_cache", "Failed to remove cache directory: Permission denied", 500, "Failed to reset cache: "},
           {"reset_data", "Cannot reset data while services are running: a, b", 409, "Failed to reset data: "},
       }) {
    // A new API for each row, because the fake's text is fixed when it is made.
    api::testing::TestApi api(api::testing::loopback_config(), std::make_shared<FailingOrchestrator>(c.message));
    auto r = api.request("POST", "/api/orchestrator/" + c.route);
    EXPECT_EQ(r.status, c.status) << c.route << ": " << c.message;
    // Compares the whole body as text, so an extra key or a different layout would fail too.
    EXPECT_EQ(r.body, json({{"error", c.prefix + "State error: " + c.message}}).dump()) << c.route;
  }
}

}  // namespace
}  // namespace corvane::api
