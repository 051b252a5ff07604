// The end of a service's process wakes its step at once, well before the next pass (every 30 s
// here, unless a case says otherwise): a service killed with SIGKILL answers on its port again
// within seconds, one that its policy keeps down shows Failed, and a crash loop still backs off
// as its policy says.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/e2e/e2e_fixture.h"
#include "util/time.h"

namespace corvane::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kLongInterval = "30s";

class ExitWake : public DaemonE2E {
 protected:
  // The hello service on a port of its own, restarting as `restart` says.
  json hello(std::uint16_t port, json restart) {
    const std::string source =
        serve_archive("hello", {{"hello-service", "file", testing::read_file(CORVANE_HELLO_SERVICE), 0755}});
    return binary_service(source, {{"binary", "hello-service"},
                                   {"port", port},
                                   {"args", {"--port", "{{ServicePort}}"}},
                                   {"restart", std::move(restart)}});
  }
  static bool answers(std::uint16_t port) { return http_server::testing::Connection(port, 1000).connected(); }
  std::uint32_t pid_of(const std::string& name) {
    const json pid = service(name)["status"]["pid"];
    return pid.is_number() ? pid.get<std::uint32_t>() : 0;
  }
  // With passes 30 s apart, the first one set no manifest: the service is started on request
  // (again while its archive downloads), or by the pass that the end of its download wakes.
  void start_on_request(const std::string& name) {
    ASSERT_TRUE(testing::eventually(
        [&] {
          return state_of(name) == "Running" ||
                 daemon().request("POST", "/api/services/" + name + "/start").status == 204;
        },
        60s));
  }
};

TEST_F(ExitWake, AKilledServiceAnswersAgainLongBeforeTheNextPass) {
  start_daemon(kLongInterval);
  const std::uint16_t port = free_port();
  const json definition = hello(port, {{"mode", "always"}, {"delay", "0s"}});
  ASSERT_EQ(apply("v1", {{"hello", definition}}).status, 201);
  start_on_request("hello");
  ASSERT_TRUE(testing::eventually([&] { return answers(port); }));
  const std::uint32_t first = pid_of("hello");
  ASSERT_NE(first, 0u);
  // The set manifest began a pass at once, which may have started the service itself; the end of
  // a process that the current pass started waits for the next pass. Setting the manifest again
  // begins a fresh pass, which leaves the running service alone.
  const auto last_pass = [&] {
    auto r = daemon().request("GET", "/api/orchestrator/status");
    return r.status == 200 ? json::parse(r.body)["reconciler"]["last_reconciliation_at"] : json();
  };
  const json before = last_pass();
  ASSERT_EQ(apply("v2", {{"hello", definition}}).status, 201);
  ASSERT_TRUE(testing::eventually([&] { return last_pass() != before; }, 60s));
  ASSERT_EQ(pid_of("hello"), first);

  ::kill(-static_cast<pid_t>(first), SIGKILL);
  // The next pass is up to 30 s away: only the wake-up brings it back within 15 s.
  ASSERT_TRUE(testing::eventually([&] { return pid_of("hello") != first && answers(port); }, 15s));
  EXPECT_EQ(state_of("hello"), "Running");
  EXPECT_TRUE(testing::eventually([&] { return service("hello")["status"]["restart"]["count"] == 1; }));
  EXPECT_EQ(home_.processes_of("hello").size(), 1u);
}

TEST_F(ExitWake, NeverKeepsAKilledServiceDownAndShowsFailed) {
  start_daemon(kLongInterval);
  const std::uint16_t port = free_port();
  ASSERT_EQ(apply("v1", {{"hello", hello(port, {{"mode", "never"}})}}).status, 201);
  start_on_request("hello");
  ASSERT_TRUE(testing::eventually([&] { return answers(port); }));
  const std::uint32_t pid = pid_of("hello");
  ASSERT_NE(pid, 0u);

  ::kill(-static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(testing::eventually([&] { return state_of("hello") == "Failed"; }, 15s));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(state_of("hello"), "Failed");
  EXPECT_FALSE(answers(port));
  EXPECT_TRUE(home_.processes_of("hello").empty());
}

// A program that fails at once, its restarts 1 s, 2 s, then 4 s apart by its policy: the
// wake-up at each end (passes every 250 ms) never starts it before its restart is due. Each run
// copies its own marker, named by the moment it ran, so the test reads the record every start
// carried and when its program really ran, whatever a busy machine did to the starts' latency.
TEST_F(ExitWake, ACrashLoopBacksOffAsItsPolicySays) {
  start_daemon("250ms");
  const std::filesystem::path runs = home_.home() / "runs";
  std::filesystem::create_directories(runs);
  const std::string marker = (home_.service_dir("crash") / "instance.json").native();
  const std::string script = "cp '" + marker + "' '" + runs.native() + "'/$(date +%s.%N).json\nexit 1\n";
  const json restart = {{"mode", "always"}, {"delay", "1s"}, {"max_delay", "4s"}};
  ASSERT_EQ(apply("v1", {{"crash", binary_service(serve_script("crash", script), {{"restart", restart}})}}).status,
            201);
  struct Run {
    double ran_at;  // seconds since the epoch
    json restart;   // the record in its marker
  };
  std::vector<Run> seen;
  ASSERT_TRUE(testing::eventually(
      [&] {
        seen.clear();
        for (const auto& entry : std::filesystem::directory_iterator(runs)) {
          const json copied = json::parse(testing::read_file(entry.path()), nullptr, false);
          if (copied.is_discarded()) return false;  // still being copied
          seen.push_back({std::stod(entry.path().stem().native()), copied["restart"]});
        }
        std::sort(seen.begin(), seen.end(), [](const Run& a, const Run& b) { return a.ran_at < b.ran_at; });
        return seen.size() >= 5;
      },
      60s));
  const auto seconds = [](const json& time) {
    const std::optional<Timestamp> parsed = parse_rfc3339(time.get<std::string>());
    EXPECT_TRUE(parsed) << time;
    return parsed ? std::chrono::duration<double>(parsed->time_since_epoch()).count() : 0.0;
  };
  // The first start has no record, and the first restart after a run is immediate; then each
  // restart's backoff doubles up to its cap, and no program runs before the one before it allowed.
  EXPECT_EQ(seen[0].restart["count"], 0);
  const double backoff[] = {0.0, 1.0, 2.0, 4.0, 4.0};
  for (std::size_t i = 1; i < 5; ++i) {
    SCOPED_TRACE("restart " + std::to_string(i));
    const json& record = seen[i].restart;
    ASSERT_EQ(record["count"], i);
    EXPECT_NEAR(seconds(record["next_eligible"]) - seconds(record["last_restart"]), backoff[i], 1e-5);
    EXPECT_GE(seen[i].ran_at - seconds(record["last_restart"]), 0.0) << "counted from after it ran";
    if (i >= 2) {
      EXPECT_GE(seen[i].ran_at - seconds(seen[i - 1].restart["next_eligible"]), 0.0) << "ran before it was due";
    }
  }
  EXPECT_TRUE(testing::eventually([&] { return service("crash")["status"]["restart"]["count"].get<int>() >= 4; }));
}

}  // namespace
}  // namespace corvane::e2e
