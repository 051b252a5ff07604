// The service routes over real HTTP on 127.0.0.1, against a real Orchestrator whose binary
// services come from archives served on 127.0.0.1.
#include "api/service_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api_route_fixture.h"

namespace corvane::api {
namespace {

using nlohmann::json;
using testing_util::eventually;
using testing_util::process_alive;

// Two binary services from the same archive, and one that ignores SIGTERM.
class ServiceRoutesTest : public api::testing::ApiRouteFixture {
 protected:
  ServiceRoutesTest() {
    // exec keeps the shell's process id, so the recorded process is the sleep itself, and TERM
    // ends it at once.
    serve("web.tar.gz", "#!/bin/sh\necho $$ > pid.txt\nexec sleep 300\n");
    // Here the shell stays and loops with TERM ignored, as do the sleeps it spawns, so a stop has
    // to wait out its grace period and end the process by force.
    serve("stubborn.tar.gz", "#!/bin/sh\necho $$ > pid.txt\ntrap '' TERM\nwhile :; do sleep 0.1; done\n");
  }
  // web and idle from the same archive; web's env holds the per-process secret.
  void set_two_services() {
    const std::string services = service("web", "web.tar.gz", R"(,"env":{"KEY":"{{HostTransientSecret}}"})") + "," +
                                 service("idle", "web.tar.gz");
    ASSERT_TRUE(run(orchestrator().set_manifest(manifest_of("1", services))));
  }
  // Starts the service that ignores TERM and asks for its stop behind an API with a 300 ms
  // request limit: the stop waits its 2 s grace, so the client gets 408 while the process still
  // lives. (The start goes to the orchestrator: on a loaded machine it can outlast 300 ms itself.)
  void stop_stubborn_past_the_timeout(std::unique_ptr<api::testing::TestApi>& served, std::uint32_t& pid) {
    // Results leave through the reference parameters because gtest's ASSERT_ macros need a
    // function that returns void. A failed ASSERT_ leaves only this method, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ApiServerConfig config = api::testing::loopback_config();
    config.request_timeout = std::chrono::milliseconds(300);
    served = serve_api(config);
    ASSERT_TRUE(run(orchestrator().set_manifest(manifest_of("1", service("stubborn", "stubborn.tar.gz")))));
    ASSERT_TRUE(eventually([&] {
      // A failed start is not final: if the state read next is Running, that counts as well, and
      // otherwise the whole step is tried again.
      if (run(orchestrator().start_service("stubborn"))) return true;
      std::optional<ServiceInstance> instance = run(orchestrator().get_service("stubborn"));
      return instance && instance->status.state == ServiceState::Running;  // a pass started it
    }));
    // Read beside the API: on a busy machine a GET may itself outlast the short request limit.
    pid = run(orchestrator().get_service("stubborn"))->status.pid.value_or(0);
    ASSERT_NE(pid, 0u);
    remember(pid);
    EXPECT_EQ(served->request("POST", "/api/services/stubborn/stop").status, 408);
    // Some 300 ms of the 2 s grace have passed, which leaves this check about 1.7 s before the
    // process is ended.
    EXPECT_TRUE(process_alive(pid));
  }
};

TEST_F(ServiceRoutesTest, ListsAndPagesTheManifestsServices) {
  auto api = serve_api();
  EXPECT_EQ(api->request("GET", "/api/services").body, R"({"data":[],"total":0})");
  set_two_services();

  auto all = api->request("GET", "/api/services");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.headers.at("content-type"), "application/json");
  const json list = body_of(all);
  ASSERT_EQ(list["total"], 2);
  // Names go into a set, so this check does not depend on the order of the items.
  std::set<std::string> names;
  for (const auto& item : list["data"]) {
    names.insert(item["name"]);
    EXPECT_EQ(item["status"]["state"], "Stopped");
  }
  EXPECT_EQ(names, (std::set<std::string>{"web", "idle"}));

  struct Case {
    std::string query;
    std::size_t items;
  };
  // Two services exist. "offset=2" is the first offset past the end, "limit=0" is a valid empty
  // page, and an unknown key such as "page" changes nothing. The largest 64-bit limit with offset
  // 1 would wrap to 0 if the two were simply added; the page must still hold one item. The total
  // stays 2 throughout, as it counts the items before paging.
  for (const Case& c : std::vector<Case>{{"limit=1", 1},
                                         {"limit=1&offset=1", 1},
                                         {"offset=1", 1},
                                         {"offset=2", 0},
                                         {"offset=99", 0},
                                         {"limit=0", 0},
                                         {"limit=18446744073709551615&offset=1", 1},
                                         {"page=2", 2}}) {
    auto page = api->request("GET", "/api/services?" + c.query);
    ASSERT_EQ(page.status, 200) << c.query;
    EXPECT_EQ(body_of(page)["data"].size(), c.items) << c.query;
    EXPECT_EQ(body_of(page)["total"], 2) << c.query;
  }
  // Compares the whole item, so the order of the services and their states must be the same from
  // one request to the next.
  EXPECT_EQ(body_of(api->request("GET", "/api/services?limit=1&offset=1"))["data"][0], list["data"][1]);
  // Malformed values are refused rather than replaced by a default: an empty one, a signed one, a
  // repeated key, and 2^64, which is one more than the largest limit accepted above. The answer is
  // plain text, not a JSON error.
  for (const char* bad : {"limit=abc", "limit=-1", "limit=", "offset=1&offset=2", "limit=18446744073709551616"}) {
    auto r = api->request("GET", std::string("/api/services?") + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << bad << ": " << r.body;
  }
}

TEST_F(ServiceRoutesTest, StartsStopsAndRestartsARealService) {
  auto api = serve_api();
  set_two_services();
  EXPECT_EQ(state_of(*api, "web"), "Stopped");

  ASSERT_TRUE(start_through_api(*api, "web"));
  auto detail = api->request("GET", "/api/services/web");
  const json running = body_of(detail);
  EXPECT_EQ(running["status"]["state"], "Running");
  EXPECT_EQ(running["name"], "web");
  const std::uint32_t pid = running["status"]["pid"];
  remember(pid);
  EXPECT_TRUE(process_alive(pid));
  // The running copy's env holds the secret; the answer shows "***".
  EXPECT_NE(detail.body.find(R"("KEY":"***")"), std::string::npos) << detail.body;
  // The whole body is searched, not just KEY, and the list as well as the detail, since both
  // routes write instances.
  EXPECT_EQ(detail.body.find(orchestrator().transient_secret().value()), std::string::npos);
  EXPECT_EQ(api->request("GET", "/api/services").body.find(orchestrator().transient_secret().value()),
            std::string::npos);

  // The 409 rests on the innermost "Service is already running", yet the client sees the text with
  // its repeated layers intact.
  auto again = api->request("POST", "/api/services/web/start");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(body_of(again)["error"],
            "Service 'web' cannot be started: Service 'web' error: Failed to start: Service 'web' error: Service is "
            "already running");

  auto restarted = api->request("POST", "/api/services/web/restart");
  EXPECT_EQ(restarted.status, 204);
  EXPECT_EQ(restarted.body, "");
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  // Read without waiting: once the restart has answered 204, the detail must already show the new
  // process.
  const std::uint32_t new_pid = body_of(api->request("GET", "/api/services/web"))["status"]["pid"];
  remember(new_pid);
  EXPECT_NE(new_pid, pid);

  EXPECT_EQ(api->request("POST", "/api/services/web/stop").status, 204);
  // The state is checked after the process is gone, so "Stopped" is not accepted while the old
  // copy still runs.
  EXPECT_TRUE(eventually([&] { return !process_alive(new_pid); }));
  EXPECT_EQ(state_of(*api, "web"), "Stopped");
  EXPECT_EQ(api->request("POST", "/api/services/web/stop").status, 204);  // stopping a stopped one is fine
}

TEST_F(ServiceRoutesTest, UnknownAndBadNamesAnswer404AndTouchNothing) {
  auto api = serve_api();
  set_two_services();
  // Services live under data/services, so the name "../victim" used as a path would lead to this
  // directory. The marker file in it shows whether a request reached that far.
  const auto outside = tmp_ / "data" / "victim";
  std::filesystem::create_directories(outside);
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // first request.
  std::ofstream(outside / "instance.json") << "not a marker";

  struct Case {
    std::string segment;
    std::string name;
  };
  // Each segment is paired with its decoded name. "..%2Fvictim" remains one segment because an
  // encoded slash does not split the path. The NUL case gives its length, 3, since a C string
  // would end at "a". The literals around \x01 and \x7F are split because a hex escape takes in
  // every hex digit that follows: "\x01b" would be the single character 0x1B.
  for (const Case& c : std::vector<Case>{{"ghost", "ghost"},
                                         {"%2E%2E", ".."},
                                         {"..%2Fvictim", "../victim"},
                                         {"%2F", "/"},
                                         {"a%00b", std::string("a\0b", 3)},
                                         {"a%01b",
                                          "a\x01"
                                          "b"},
                                         {"a%7Fb",
                                          "a\x7F"
                                          "b"}}) {
    // The empty suffix is the detail, asked with GET; the others are operations and need POST.
    for (const char* suffix : {"", "/start", "/stop", "/restart"}) {
      auto r = api->request(*suffix ? "POST" : "GET", "/api/services/" + c.segment + suffix);
      EXPECT_EQ(r.status, 404) << c.segment << suffix;
      // The error repeats the decoded name, control characters included, which survive the trip
      // through JSON escaping.
      EXPECT_EQ(body_of(r)["error"], "Service '" + c.name + "' not found") << c.segment << suffix;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(outside / "instance.json"));
  // A start of an unknown service must not leave a directory behind either.
  EXPECT_FALSE(std::filesystem::exists(service_dir("ghost")));
  // %FF cannot occur in UTF-8, so this is refused as a bad URL with 400 before it counts as an
  // unknown name.
  EXPECT_EQ(api->request("POST", "/api/services/%FF/start").status, 400);
}

TEST_F(ServiceRoutesTest, AStopRunsToItsEndAfterTheRequestTimesOut) {
  std::unique_ptr<api::testing::TestApi> api;
  std::uint32_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(stop_stubborn_past_the_timeout(api, pid));
  // The client has long had its 408, so the stop is ending without a waiting request. The process
  // is tested first, and the state is asked for over HTTP only once it is gone.
  EXPECT_TRUE(eventually([&] { return !process_alive(pid) && state_of(*api, "stubborn") == "Stopped"; }));
}

// The API server goes away while a stop it started still runs: the stop ends on its own and the
// late completion finds nothing torn down.
TEST_F(ServiceRoutesTest, AnApiStoppedDuringAnOperationLetsItEnd) {
  std::unique_ptr<api::testing::TestApi> api;
  std::uint32_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(stop_stubborn_past_the_timeout(api, pid));
  // Destroys the server while the stop is still within its grace period; the orchestrator belongs
  // to the fixture and lives on.
  api.reset();
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  // A second server over the same orchestrator is needed to read the state, and it runs with the
  // default request limit instead of 300 ms.
  auto again = serve_api();
  EXPECT_TRUE(eventually([&] { return state_of(*again, "stubborn") == "Stopped"; }));
}

TEST(ClassifyFailure, ReadsTheInnerTextNotTheName) {
  struct Case {
    std::string name;
    ServiceOperation operation;
    std::string text;
    int status;
    std::string error;
  };
  const std::string running = "Service 'w' error: Failed to start: Service 'w' error: Service is already running";
  // "estate-api" contains "state". Counting the name would give 409; the failure itself says "not
  // found", so 422 is expected.
  const std::string est_missing = "Service 'estate-api' error: Failed to start: Service 'estate-api' not found";
  const std::string est_io = "Service 'estate-api' error: Failed to stop: I/O error: Broken pipe";
  // Holds words of both groups, and the conflict group wins.
  const std::string both = "Service 'w' error: Failed to start: already there but not found";
  // The words match by case: "State" is not "state", so this falls through to the general "Failed
  // to restart" text.
  const std::string capital = "Service 'w' error: Failed to start: State error: bad";
  // Without " by " after "in use" this is not the recognised port failure; the word "already"
  // alone makes it 409.
  const std::string port = "Service 'w' error: Failed to start: Port 8080 is already in use";
  const std::string named_already = "Service 'already' error: Failed to stop: Service 'already' not found";
  // The name inside a path of the text, and names that are, or hold, the words themselves.
  const auto in_path = [](const std::string& n) {
    // The name stands four times in the paths, so removing the leading layer is not enough to keep
    // its "state" out of the decision. "plain-api" gives the same text without such a word, and
    // both must end in 422.
    return "Service '" + n + "' error: Failed to start: File system error at '/cache/" + n + "/bin/" + n +
           "': Binary '/cache/" + n + "/bin/" + n + "' not found";
  };
  const std::string est_path = in_path("estate-api"), plain_path = in_path("plain-api");
  const std::string trans_io = "Service 'transition-x' error: Failed to stop: I/O error at /data/transition-x/run";
  // The reverse danger: the name equals a conflict word that the failure truly uses. Passing over
  // the name hides that word, so this text and the port text below must be recognised by their
  // wording.
  const std::string already_running =
      "Service 'already' error: Failed to start: Service 'already' error: Service is already running";
  const std::string already_port =
      "Service 'already' error: Failed to start: Service 'already' error: Port 80 is already in use by service 'b'";
  // The name is a single letter found inside the words. Deleting every "t" would turn "state" into
  // "sae" and lose the conflict, so a word that merely contains the name must still count and give
  // 409.
  const std::string short_name = "Service 't' error: Failed to stop: Invalid state transition: t";
  for (const Case& c : std::vector<Case>{
           {"w", ServiceOperation::Start, running, 409, "Service 'w' cannot be started: " + running},
           {"estate-api", ServiceOperation::Start, est_missing, 422,
            "Service 'estate-api' cannot be started: " + est_missing},
           {"estate-api", ServiceOperation::Stop, est_io, 422, "Failed to stop service 'estate-api': " + est_io},
           {"w", ServiceOperation::Start, both, 409, "Service 'w' cannot be started: " + both},
           {"w", ServiceOperation::Restart, capital, 422, "Failed to restart service 'w': " + capital},
           {"w", ServiceOperation::Start, port, 409, "Service 'w' cannot be started: " + port},
           {"already", ServiceOperation::Stop, named_already, 422,
            "Service 'already' cannot be stopped: " + named_already},
           {"estate-api", ServiceOperation::Start, est_path, 422,
            "Service 'estate-api' cannot be started: " + est_path},
           {"plain-api", ServiceOperation::Start, plain_path, 422,
            "Service 'plain-api' cannot be started: " + plain_path},
           {"transition-x", ServiceOperation::Stop, trans_io, 422,
            "Failed to stop service 'transition-x': " + trans_io},
           {"already", ServiceOperation::Start, already_running, 409,
            "Service 'already' cannot be started: " + already_running},
           {"already", ServiceOperation::Start, already_port, 409,
            "Service 'already' cannot be started: " + already_port},
           {"t", ServiceOperation::Stop, short_name, 409, "Service 't' cannot be stopped: " + short_name},
       }) {
    // Called directly with made-up texts, so the cases need no server and no orchestrator.
    const Response r = classify_failure(c.name, c.operation, c.text);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(json::parse(std::get<std::string>(r.body))["error"], c.error) << c.text;
  }
}

}  // namespace
}  // namespace corvane::api
