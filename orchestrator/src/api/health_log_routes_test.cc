// The health-check and log routes over real HTTP on 127.0.0.1, against a real Orchestrator whose
// binary services come from archives served on 127.0.0.1.
#include "api/health_log_routes.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "api/api_route_fixture.h"

namespace corvane::api {
namespace {

using api::testing::TestApi;
using nlohmann::json;
using testing_util::eventually;

// A service that writes 150 lines to stdout and three to stderr (one with a byte that is not
// UTF-8, one with its env's per-process secret), then sleeps; its check passes while `flag` exists.
class HealthLogRoutesTest : public api::testing::ApiRouteFixture {
 protected:
  HealthLogRoutesTest() {
    // The script ends in exec, so sleep takes over the shell's process and the pid written to
    // pid.txt stays that of the running service.
    serve("talk.tar.gz",
          "#!/bin/sh\necho $$ > pid.txt\ni=1\nwhile [ $i -le 150 ]; do echo \"line $i\"; i=$((i+1)); done\n"
          "echo 'err 1' >&2\nprintf 'bad \\377 byte\\r\\n' >&2\necho \"secret $KEY\" >&2\nexec sleep 300\n");
    flag_ = tmp_ / "healthy";
    std::ofstream(flag_) << "ok\n";
  }
  // Puts both services in the manifest from the same archive and starts neither. Only talk gets
  // KEY in its env. The check is `test -e` on flag_, so a test turns the verdict by removing that
  // file.
  void set_services() {
    const std::string check =
        R"(,"health_check":{"method":"exec","command":["test","-e",")" + flag_.string() + R"("],"interval":"1h"})";
    const std::string services = service("talk", "talk.tar.gz", R"(,"env":{"KEY":"{{HostTransientSecret}}"})" + check) +
                                 "," + service("idle", "talk.tar.gz", check);
    ASSERT_TRUE(run(orchestrator().set_manifest(manifest_of("1", services))));
  }
  // Starts talk through the API and waits until its output is all in its two files.
  void start_talk(TestApi& api) {
    ASSERT_TRUE(start_through_api(api, "talk"));
    remember(body_of(api.request("GET", "/api/services/talk"))["status"]["pid"].get<std::uint32_t>());
    // Asks for 999 lines because the default of 100 would stop at 100 + 3 = 103 entries; all the
    // output is 150 + 3 = 153.
    ASSERT_TRUE(
        eventually([&] { return body_of(api.request("GET", "/api/services/talk/logs?lines=999"))["total"] == 153; }));
  }
  std::string error_of(const http_server::testing::RawResponse& r) { return body_of(r)["error"]; }

  std::filesystem::path flag_;
};

// Follows one service through passing and failing checks, and compares each check's answer with
// what the service's own route then shows as its health.
TEST_F(HealthLogRoutesTest, ChecksARunningServiceAndStoresTheResult) {
  auto api = serve_api();
  set_services();
  start_talk(*api);

  auto healthy = api->request("POST", "/api/services/talk/healthcheck");
  ASSERT_EQ(healthy.status, 200) << healthy.body;
  EXPECT_EQ(healthy.headers.at("content-type"), "application/json");
  const json first = body_of(healthy);
  EXPECT_EQ(first["status"], "healthy");
  EXPECT_FALSE(first.contains("status_reason"));
  EXPECT_EQ(first["consecutive_failures"], 0);
  EXPECT_TRUE(first["last_check"].is_string());
  EXPECT_TRUE(first["next_check"].is_string());
  EXPECT_EQ(body_of(api->request("GET", "/api/services/talk"))["status"]["health"], first);

  // A check that passes again changes only its times: the marker's file, once a scan has read it
  // settled, keeps the older ones, and the API shows the new ones all the same.
  const std::filesystem::path marker = service_dir("talk") / "instance.json";
  // The first entry is the access time, left alone by UTIME_OMIT; the second sets the modification
  // time ten seconds back, so the marker no longer looks freshly written to the scan that follows.
  const struct timespec settled[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), settled, 0), 0);
  ASSERT_TRUE(orchestrator().reconciler().store()->load_all_internal(false));
  // Taken after the scan and before the next check, so the comparison below covers just what that
  // check does to the file.
  const std::string on_file = corvane::testing::read_file(marker);
  auto again = api->request("POST", "/api/services/talk/healthcheck");
  ASSERT_EQ(again.status, 200) << again.body;
  const json second = body_of(again);
  EXPECT_EQ(second["status"], "healthy");
  EXPECT_EQ(corvane::testing::read_file(marker), on_file);
  // The file is unchanged, yet the single-service route and the list must both show the second
  // check's result, so neither may answer from the file alone.
  EXPECT_EQ(body_of(api->request("GET", "/api/services/talk"))["status"]["health"], second);
  const json listed = body_of(api->request("GET", "/api/services"));
  for (const json& item : listed["data"]) {
    if (item["name"] == "talk") {
      EXPECT_EQ(item["status"]["health"], second);
    }
  }

  // With the flag gone, `test -e` exits with 1, which gives the status_reason expected below.
  std::filesystem::remove(flag_);
  // Two rounds show that the count of failures in a row goes up by one per check. The HTTP status
  // stays 200, since a failing verdict is still a check that ran.
  for (int failures = 1; failures <= 2; ++failures) {
    auto unhealthy = api->request("POST", "/api/services/talk/healthcheck");
    ASSERT_EQ(unhealthy.status, 200);
    const json down = body_of(unhealthy);
    EXPECT_EQ(down["status"], "unhealthy");
    EXPECT_EQ(down["status_reason"], "Command exited with code 1 (expected 0)");
    EXPECT_EQ(down["consecutive_failures"], failures);
    EXPECT_EQ(body_of(api->request("GET", "/api/services/talk"))["status"]["health"], down);
  }
  // The body of the POST is not read.
  EXPECT_EQ(api->request("POST", "/api/services/talk/healthcheck", "Content-Type: text/plain\r\n", "{").status, 200);
}

// Three ways a check can be refused: a service that was never started, a name nobody knows, and a
// running service whose manifest entry is gone.
TEST_F(HealthLogRoutesTest, RefusesChecksOfWhatDoesNotRun) {
  auto api = serve_api();
  set_services();
  start_talk(*api);

  // In the manifest but never started: nothing is probed, nothing is stored.
  auto idle = api->request("POST", "/api/services/idle/healthcheck");
  // The lookup finds idle, as it is in the manifest, so the refusal comes from the check itself
  // and is 422 rather than 404.
  EXPECT_EQ(idle.status, 422);
  EXPECT_EQ(error_of(idle), "Service 'idle' is not running");
  EXPECT_FALSE(std::filesystem::exists(service_dir("idle") / "instance.json"));

  auto ghost = api->request("POST", "/api/services/ghost/healthcheck");
  EXPECT_EQ(ghost.status, 404);
  EXPECT_EQ(error_of(ghost), "Service 'ghost' not found");

  // talk keeps running (no loop) while a manifest without it is set: its marker outlives it.
  ASSERT_TRUE(run(orchestrator().set_manifest(manifest_of("2", service("idle", "talk.tar.gz")))));
  // The lookup still finds talk, or the answer would be 404 with another text. It is the check
  // that fails, and its "not found" is no keyword for health failures, so the status is 422.
  auto orphan = api->request("POST", "/api/services/talk/healthcheck");
  EXPECT_EQ(orphan.status, 422);
  EXPECT_EQ(error_of(orphan), "Health check failed for service 'talk': Service 'talk' not found");
  // For logs "not found" is a keyword, so the same service gives 404 here.
  EXPECT_EQ(api->request("GET", "/api/services/talk/logs").status, 404);
}

// Covers the log view from no manifest, through a service without output, to one with both files
// filled, then the accepted and refused forms of "lines".
TEST_F(HealthLogRoutesTest, AnswersTheNewestLinesOfBothFiles) {
  auto api = serve_api();
  // No manifest is set yet, so the error text holds "No manifest" and the status is 404.
  auto none = api->request("GET", "/api/services/talk/logs");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(error_of(none), "Failed to get logs for service 'talk': Manifest error: No manifest loaded");
  set_services();
  // A known service that never ran has no log files, which is an empty list and not an error.
  EXPECT_EQ(api->request("GET", "/api/services/idle/logs").body, R"({"data":[],"total":0})");
  start_talk(*api);

  auto logs = api->request("GET", "/api/services/talk/logs");
  ASSERT_EQ(logs.status, 200);
  EXPECT_EQ(logs.headers.at("content-type"), "application/json");
  const json body = body_of(logs);
  // The limit counts per file: the last 100 of 150 stdout lines, which are 51 to 150, and then all
  // three of stderr.
  ASSERT_EQ(body["total"], 103);
  ASSERT_EQ(body["data"].size(), 103u);
  EXPECT_EQ(body["data"][0]["message"], "line 51");
  EXPECT_EQ(body["data"][99]["message"], "line 150");
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(body["data"][i]["level"], "info");
    EXPECT_EQ(body["data"][i]["source"], "stdout");
  }
  EXPECT_EQ(body["data"][100]["message"], "err 1");
  EXPECT_EQ(body["data"][101]["message"], "bad \xEF\xBF\xBD byte");  // the bad byte as U+FFFD, no "\r"
  EXPECT_EQ(body["data"][102]["message"], "secret ***");
  // Searching the raw body as well shows that the secret appears nowhere in the answer, not just
  // that one message is masked.
  EXPECT_EQ(logs.body.find(orchestrator().transient_secret().value()), std::string::npos);
  for (int i = 100; i < 103; ++i) {
    EXPECT_EQ(body["data"][i]["level"], "error");
    EXPECT_EQ(body["data"][i]["source"], "stderr");
  }
  // Checks the shape of a UTC timestamp without its value: the date takes ten characters, so 'T'
  // stands at index 10, and the shortest form with seconds and 'Z' has 20.
  const std::string stamp = body["data"][0]["timestamp"];
  EXPECT_TRUE(stamp.size() >= 20 && stamp[10] == 'T' && stamp.back() == 'Z') << stamp;

  struct Case {
    std::string query;
    std::size_t entries;
  };
  // Each count is the sum over both files: lines=2 gives 2 + 2, "%2B3" decodes to "+3" and gives 3
  // + 3, and 200 gives 150 + 3. The largest 64-bit value is accepted, and an unknown key is
  // ignored, which leaves the default and 103 entries.
  for (const Case& c : std::vector<Case>{{"lines=0", 0},
                                         {"lines=2", 4},
                                         {"lines=%2B3", 6},
                                         {"lines=200", 153},
                                         {"lines=18446744073709551615", 153},
                                         {"tail=1", 103}}) {
    auto r = api->request("GET", "/api/services/talk/logs?" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(body_of(r)["total"], c.entries) << c.query;
    EXPECT_EQ(body_of(r)["data"].size(), c.entries) << c.query;
  }
  EXPECT_EQ(body_of(api->request("GET", "/api/services/talk/logs?lines=2"))["data"][0]["message"], "line 149");
  // Refused are text, a negative number, an empty value, a repeated key and the first number past
  // the 64-bit range, which must not wrap round to 0.
  for (const char* bad : {"lines=abc", "lines=-1", "lines=", "lines=1&lines=2", "lines=18446744073709551616"}) {
    auto r = api->request("GET", std::string("/api/services/talk/logs?") + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8") << bad;
    EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << bad << ": " << r.body;
  }

  // A name missing from the manifest passes the name check and fails in the log read, so the
  // answer carries the longer "Failed to get logs" text.
  auto ghost = api->request("GET", "/api/services/ghost/logs");
  EXPECT_EQ(ghost.status, 404);
  EXPECT_EQ(error_of(ghost),
            "Failed to get logs for service 'ghost': Service 'ghost' error: Service not found in manifest");
}

TEST_F(HealthLogRoutesTest, ALogThatCannotBeReadFailsAndALongOneIsCapped) {
  auto api = serve_api();
  set_services();
  // A directory in the place of stdout.log exists but cannot be read as a file, so it gives an I/O
  // error where a missing file would give an empty list.
  std::filesystem::create_directories(service_dir("idle") / "stdout.log");
  auto unreadable = api->request("GET", "/api/services/idle/logs");
  EXPECT_EQ(unreadable.status, 500);
  EXPECT_TRUE(error_of(unreadable).starts_with("Failed to get logs for service 'idle': I/O error: "))
      << unreadable.body;

  // The directory must go before a real file can take its name.
  std::filesystem::remove(service_dir("idle") / "stdout.log");
  {
    std::ofstream out(service_dir("idle") / "stdout.log");
    // Writes 100,005 numbered lines, five more than the cap, so the answer must drop "1" to "5"
    // and begin at "6".
    for (std::uint64_t i = 1; i <= kMaxLogLines + 5; ++i) out << i << '\n';
  }
  auto capped = api->request("GET", "/api/services/idle/logs?lines=18446744073709551615");
  ASSERT_EQ(capped.status, 200);
  const json body = body_of(capped);
  EXPECT_EQ(body["total"], kMaxLogLines);
  EXPECT_EQ(body["data"][0]["message"], "6");
}

// Names that decode to dot segments, separators or control characters must get the plain 404 from
// both routes, with the decoded name in the message and the planted files untouched.
TEST_F(HealthLogRoutesTest, BadNamesAnswer404AndTouchNothing) {
  auto api = serve_api();
  set_services();
  const auto outside = tmp_ / "data" / "victim";
  std::filesystem::create_directories(outside);
  // If a check or a log read reached this directory, the marker could change or the word "private"
  // could show up in an answer.
  std::ofstream(outside / "instance.json") << "not a marker";
  std::ofstream(outside / "stdout.log") << "private\n";

  struct Case {
    std::string segment;
    std::string name;
  };
  // The segment is what goes on the wire and the name is its decoded form. The explicit length 3
  // keeps the NUL inside the string, and the literal after \x7F is split because 'b' would
  // otherwise be read as one more hex digit.
  for (const Case& c : std::vector<Case>{{"%2E%2E", ".."},
                                         {"..%2Fvictim", "../victim"},
                                         {"%2E", "."},
                                         {"a%5Cb", "a\\b"},
                                         {"a%00b", std::string("a\0b", 3)},
                                         {"a%0Ab", "a\nb"},
                                         {"a%7Fb",
                                          "a\x7F"
                                          "b"}}) {
    auto check = api->request("POST", "/api/services/" + c.segment + "/healthcheck");
    EXPECT_EQ(check.status, 404) << c.segment;
    EXPECT_EQ(error_of(check), "Service '" + c.name + "' not found") << c.segment;
    auto logs = api->request("GET", "/api/services/" + c.segment + "/logs");
    EXPECT_EQ(logs.status, 404) << c.segment;
    // The text is the short one without "Failed to get logs", which shows that the name was
    // refused before the log handler ran.
    EXPECT_EQ(error_of(logs), "Service '" + c.name + "' not found") << c.segment;
    EXPECT_EQ(logs.body.find("private"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::exists(outside / "instance.json"));
  // A byte that is not UTF-8 is a malformed request, not an unknown name, hence 400.
  EXPECT_EQ(api->request("GET", "/api/services/%FF/logs").status, 400);
  // Each path is registered for one method, so the other one gives 405 although the path is known.
  EXPECT_EQ(api->request("GET", "/api/services/talk/healthcheck").status, 405);
  EXPECT_EQ(api->request("POST", "/api/services/talk/logs").status, 405);
}

// Every name is known; the check and the log read fail with the text the test sets.
class FailingOrchestrator : public api::testing::FakeOrchestrator {
 public:
  // Finds whatever name is asked, so that check_service_health gets past its 404 and reaches the
  // failing check.
  boost::asio::awaitable<std::optional<ServiceInstance>> get_service(std::string name) override {
    ServiceInstance instance;
    instance.service.name = name;
    co_return instance;
  }
  boost::asio::awaitable<Result<HealthInfo>> check_health_service(std::string) override {
    // The error's text comes out with "API error: " before the message, as the expected strings
    // below show.
    co_return fail(CorvaneError::api(error));
  }
  boost::asio::awaitable<Result<std::vector<LogEntry>>> list_service_logs(std::string, std::uint64_t) override {
    co_return fail(CorvaneError::api(error));
  }
  // The message both failing calls return; the test sets it before each pair of requests.
  std::string error;
};

// Feeds chosen error texts to both handlers, with service names that are themselves keywords. The
// status must follow the words outside the quoted name, while the answer still shows the name and
// the text unaltered.
TEST(HealthLogFailures, TheStatusComesFromTheErrorNotTheName) {
  auto fake = std::make_shared<FailingOrchestrator>();
  api::testing::TestApi api(api::testing::loopback_config(), fake);
  struct Case {
    std::string segment;  // "%20" is a blank
    std::string name;
    std::string error;  // the error's message
    int check_status;
    std::string check_error;
    int logs_status;
  };
  // Here "not found" is only the service's name. Emptied, the text reads "Service '' error: I/O
  // error: Permission denied", so the log route must answer 500 and not 404.
  const std::string io = "Service 'not found' error: I/O error: Permission denied";
  for (const Case& c : std::vector<Case>{
           {"web", "web", "Service 'web' error: Service is not running", 422, "Service 'web' is not running", 500},
           {"not%20running", "not running", "Service 'not running' error: probe broke", 422,
            "Health check failed for service 'not running': API error: Service 'not running' error: probe broke", 500},
           {"not%20found", "not found", io, 422, "Health check failed for service 'not found': API error: " + io, 500},
           {"web", "web", "No manifest loaded", 422,
            "Health check failed for service 'web': API error: No manifest loaded", 404},
       }) {
    fake->error = c.error;
    auto check = api.request("POST", "/api/services/" + c.segment + "/healthcheck");
    EXPECT_EQ(check.status, c.check_status) << c.error;
    EXPECT_EQ(json::parse(check.body)["error"], c.check_error) << c.error;
    // The same text is judged by other keywords here: "not running" means nothing to the log route
    // and gives 500, while "No manifest loaded", a 422 for the check, gives 404.
    auto logs = api.request("GET", "/api/services/" + c.segment + "/logs");
    EXPECT_EQ(logs.status, c.logs_status) << c.error;
    EXPECT_EQ(json::parse(logs.body)["error"], "Failed to get logs for service '" + c.name + "': API error: " + c.error)
        << c.error;
  }
}

}  // namespace
}  // namespace corvane::api
