// Services whose program ends by itself: each is started again only as its restart policy allows,
// the restart record carried from one instance to the next, and one that its policy keeps down
// shows as Failed with that record.
#include <chrono>
#include <string>
#include <thread>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using nlohmann::json;

class CrashingServices : public DaemonE2E {
 protected:
  // A service whose program notes each of its starts in a file of this case and exits at once.
  json crasher(const std::string& name, json restart) {
    const std::string script = "echo start >> '" + starts_file(name).native() + "'\nexit 1\n";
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
  ASSERT_EQ(apply("v1", {{"never", crasher("never", {{"mode", "never"}})},
                         {"limited", crasher("limited", {{"mode", "limited"},
                                                         {"attempts", 2},
                                                         {"delay", "100ms"},
                                                         {"max_delay", "1m"}})}})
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
