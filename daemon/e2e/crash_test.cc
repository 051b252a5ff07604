// Services whose program ends by itself: each is started again only as its restart policy allows,
// the restart record carried from one instance to the next, and one that its policy keeps down
// shows as Failed with that record.
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using nlohmann::json;

class CrashingServices : public DaemonE2E {
 protected:
  // A service whose program notes each of its starts in a file of this case and exits at once
  // (`end`: how).
  json crasher(const std::string& name, json restart, const std::string& end = "exit 1") {
    const std::string script = "echo start >> '" + starts_file(name).native() + "'\n" + end + "\n";
    return binary_service(serve_script(name, script), {{"restart", std::move(restart)}});
  }
  std::filesystem::path starts_file(const std::string& name) const { return starts_dir_ / (name + ".starts"); }
  std::size_t starts_of(const std::string& name) const {
    std::error_code ec;
    if (!std::filesystem::exists(starts_file(name), ec)) return 0;
    const std::string text = testing::read_file(starts_file(name));
    std::size_t n = 0;
    for (std::size_t at = text.find("start"); at != std::string::npos; at = text.find("start", at + 1)) ++n;
    return n;
  }
  json restart_of(const std::string& name) { return service(name)["status"]["restart"]; }
  // The restart record's count; -1 while the service does not answer.
  int restart_count(const std::string& name) {
    const json count = restart_of(name)["count"];
    return count.is_number() ? count.get<int>() : -1;
  }

  testing::TempDir starts_dir_;
};

TEST_F(CrashingServices, NeverAndLimitedKeepTheServiceDownAsFailed) {
  start_daemon();
  ASSERT_EQ(
      apply("v1",
            {{"never", crasher("never", {{"mode", "never"}})},
             {"limited",
              crasher("limited", {{"mode", "limited"}, {"attempts", 2}, {"delay", "100ms"}, {"max_delay", "1m"}})}})
          .status,
      201);

  // "never": started once, then kept down.
  ASSERT_TRUE(eventually_state("never", "Failed"));
  EXPECT_EQ(restart_count("never"), 0);
  // "limited" with 2 attempts: the first start and two restarts, the record counting them.
  ASSERT_TRUE(testing::eventually([&] { return restart_count("limited") == 2; }, std::chrono::seconds(60)));
  ASSERT_TRUE(eventually_state("limited", "Failed"));
  EXPECT_EQ(restart_of("limited")["count"], 2);

  std::this_thread::sleep_for(std::chrono::seconds(3));  // six passes: nothing starts again
  EXPECT_EQ(starts_of("never"), 1u);
  EXPECT_EQ(starts_of("limited"), 3u);
  EXPECT_EQ(state_of("never"), "Failed");
  EXPECT_EQ(state_of("limited"), "Failed");
  EXPECT_EQ(restart_of("limited")["count"], 2);
}

// Why a service is down: how its process ended, in the list and in its own answer, and the same
// after the daemon has been restarted, which starts none of them again; a start on request does.
TEST_F(CrashingServices, TheKeptDownVerdictAndItsCauseSurviveARestartOfTheDaemon) {
  start_daemon();
  const json limited = {{"mode", "limited"}, {"attempts", 1}, {"delay", "100ms"}, {"max_delay", "1m"}};
  json services = {{"exits", crasher("exits", {{"mode", "never"}}, "exit 3")},
                   {"segfaults", crasher("segfaults", {{"mode", "never"}}, "kill -s SEGV $$")},
                   {"limited", crasher("limited", limited)}};
  ASSERT_EQ(apply("v1", services).status, 201);
  const std::map<std::string, std::string> causes = {{"exits", "Process exited with code 3"},
                                                     {"segfaults", "Process was killed by signal 11 (SIGSEGV)"},
                                                     {"limited", "Process exited with code 1"}};
  const std::map<std::string, std::size_t> starts = {{"exits", 1}, {"segfaults", 1}, {"limited", 2}};
  auto kept_down = [&](const char* when) {
    SCOPED_TRACE(when);
    // ("limited" runs once more, counted, before it is kept down)
    EXPECT_TRUE(testing::eventually([&] { return restart_count("limited") == 1 && state_of("limited") == "Failed"; },
                                    std::chrono::seconds(30)));
    for (const auto& [name, cause] : causes) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(eventually_state(name, "Failed"));
      EXPECT_EQ(service(name)["status"]["error_message"], cause);
    }
    auto list = daemon().request("GET", "/api/services");
    ASSERT_EQ(list.status, 200);
    std::size_t listed = 0;
    const json listing = json::parse(list.body);
    for (const json& s : listing["data"]) {
      const std::string name = s["name"].get<std::string>();
      EXPECT_EQ(s["status"]["state"], "Failed") << name;
      EXPECT_EQ(s["status"]["error_message"], causes.at(name)) << name;
      ++listed;
    }
    EXPECT_EQ(listed, causes.size());
    for (const auto& [name, count] : starts) EXPECT_EQ(starts_of(name), count) << name;
  };
  kept_down("the daemon that saw them end");
  // An end that no stop asked for is a warning, with its status.
  const std::string log = read_log();
  const std::size_t at = log.find(") ended: Process was killed by signal 11 (SIGSEGV)");
  ASSERT_NE(at, std::string::npos);
  const std::size_t line = log.rfind('\n', at) + 1;
  EXPECT_NE(log.substr(line, at - line).find("WARN"), std::string::npos) << log.substr(line, at - line);

  daemon().signal(SIGTERM);
  ASSERT_EQ(daemon().wait_exit(), 0);
  start_daemon();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // six passes of the new daemon
  kept_down("a daemon started again");

  // A start on request runs it again (and it ends again); so does a changed definition, whose
  // attempts count afresh.
  EXPECT_EQ(daemon().request("POST", "/api/services/exits/start").status, 204);
  EXPECT_TRUE(testing::eventually([&] { return starts_of("exits") == 2; }, std::chrono::seconds(30)));
  EXPECT_TRUE(eventually_state("exits", "Failed"));
  services["limited"]["env"] = {{"CHANGED", "1"}};
  ASSERT_EQ(apply("v2", services).status, 201);
  EXPECT_TRUE(testing::eventually([&] { return starts_of("limited") == 4; }, std::chrono::seconds(30)));
  EXPECT_TRUE(eventually_state("limited", "Failed"));
  EXPECT_EQ(starts_of("segfaults"), 1u);
}

TEST_F(CrashingServices, AlwaysBringsTheServiceBackAndCountsTheRestarts) {
  start_daemon();
  ASSERT_EQ(apply("v1", {{"always", crasher("always", {{"mode", "always"}, {"delay", "100ms"}, {"max_delay", "1m"}})}})
                .status,
            201);
  ASSERT_TRUE(testing::eventually([&] { return restart_count("always") >= 3; }, std::chrono::seconds(60)));
  // (a start is counted before its program runs and notes itself)
  EXPECT_TRUE(testing::eventually([&] { return starts_of("always") >= 4; }, std::chrono::seconds(60)));
  const int seen = restart_count("always");
  EXPECT_TRUE(testing::eventually([&] { return restart_count("always") > seen; }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace corvane::e2e
