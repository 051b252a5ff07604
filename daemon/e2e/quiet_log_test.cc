// The daemon's own log while nothing changes: idle services and a failure that lasts write their
// lines once, not once per pass. Counted over passes, not over time.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using nlohmann::json;

class QuietLog : public DaemonE2E {
 protected:
  // Waits until `passes` more passes have begun and as many intervals of 500 ms (the tests' own)
  // have gone by: the loop also wakes between its ticks (a check falling due).
  void wait_passes(int passes) {
    const auto until = std::chrono::steady_clock::now() + passes * std::chrono::milliseconds(500);
    std::set<std::string> seen;
    ASSERT_TRUE(testing::eventually(
        [&] {
          auto r = daemon().request("GET", "/api/orchestrator/status");
          if (r.status != 200) return false;
          const json at = json::parse(r.body)["reconciler"]["last_reconciliation_at"];
          if (at.is_string()) seen.insert(at.get<std::string>());
          return static_cast<int>(seen.size()) > passes && std::chrono::steady_clock::now() >= until;
        },
        std::chrono::seconds(120)));
  }
  // The lines of the daemon's log from byte `from` on.
  std::vector<std::string> lines_since(std::size_t from) const {
    std::vector<std::string> lines;
    const std::string log = read_log();
    for (std::size_t at = from; at < log.size();) {
      std::size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      lines.push_back(log.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  }
};

// Five running services checked on every pass: after the first passes nothing more is written
// (the goal: under 5 lines a minute, a minute being 12 passes at the default interval of 5 s).
TEST_F(QuietLog, FiveIdleServicesWriteNothingPassAfterPass) {
  start_daemon("500ms");
  const std::string url = serve_script("idle", kSleeper);
  json services = json::object();
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    services[name] =
        binary_service(url, {{"health_check", {{"method", "exec"}, {"command", {"true"}}, {"interval", "100ms"}}}});
  }
  ASSERT_EQ(apply("v1", services).status, 201);
  for (const char* name : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(eventually_state(name, "Running")) << name;
  wait_passes(10);  // every service checked, and the markers' cache read afresh once
  const std::size_t mark = read_log().size();
  wait_passes(24);  // two minutes at the default interval
  const std::vector<std::string> lines = lines_since(mark);
  EXPECT_LE(lines.size(), 2u) << joined(lines);
}

// Failures that last: a source that answers 404, an archive without its program, a port that
// another process holds. Each is written when it appears, not on every pass, and its end once,
// with how long it lasted.
TEST_F(QuietLog, ALastingFailureIsWrittenWhenItAppearsAndWhenItEnds) {
  start_daemon("500ms");
  std::uint16_t port = 0;
  int held = listen_on_loopback(port);
  ASSERT_GE(held, 0);
  const std::string missing = archives_.url("/missing.tar.gz");
  const std::string no_program = serve_archive("empty", {{"other.sh", "file", "#!/bin/sh\n", 0755}});
  ASSERT_EQ(apply("v1", {{"missing", binary_service(missing)},
                         {"noprogram", binary_service(no_program)},
                         {"taken", binary_service(serve_script("taken", kSleeper), {{"port", port}})}})
                .status,
            201);
  wait_passes(4);
  const std::size_t mark = read_log().size();
  wait_passes(24);
  const std::vector<std::string> lines = lines_since(mark);
  EXPECT_LE(lines.size(), 2u) << joined(lines);

  // Each failure once; the first download of a service is no error.
  const std::string log = read_log();
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("WARN corvane::reconciler::controller: Download failed for service 'missing': Network error: "
                  "HTTP 404"),
            1u);
  EXPECT_EQ(count("ERROR corvane::reconciler::reconciler: Service 'noprogram' Start failed: "), 1u);
  EXPECT_EQ(count("ERROR corvane::reconciler::reconciler: Service 'taken' Start failed: Service 'taken' error: Port " +
                  std::to_string(port) + " is already in use by an unknown process"),
            1u);
  EXPECT_EQ(count("WARN corvane::reconciler::reconciler: Reconciliation completed with 2 failures out of 3 "
                  "actions"),
            1u);
  EXPECT_EQ(count("INFO corvane::reconciler::controller: Starting service: taken"), 1u);
  EXPECT_EQ(count("INFO corvane::reconciler::reconciler: Service 'missing' Start pending: "), 1u);
  EXPECT_EQ(count("ERROR corvane::reconciler::reconciler: Service 'missing'"), 0u);

  // The port and the archive come back: each failure's end is written once, with its count.
  ::close(held);
  serve_archive("missing", {{"run.sh", "file", "#!/bin/sh\n" + kSleeper, 0755}});
  ASSERT_TRUE(eventually_state("taken", "Running"));
  ASSERT_TRUE(eventually_state("missing", "Running"));
  std::string after;
  auto written = [&](const std::regex& line, std::smatch& match) {
    return testing::eventually([&] {
      after = read_log();
      return std::regex_search(after, match, line);
    });
  };
  const std::regex taken_ended(
      "INFO corvane::reconciler::reconciler: Service 'taken' no longer fails after ([0-9]+) "
      "passes \\(last: Service 'taken' Start failed: Service 'taken' error: Port [0-9]+ is "
      "already in use by an unknown process\\)");
  std::smatch found;
  ASSERT_TRUE(written(taken_ended, found)) << after;
  EXPECT_GE(std::stoi(found[1]), 24);
  const std::regex download_ended(
      "INFO corvane::reconciler::controller: Download for service 'missing' no longer "
      "fails after ([0-9]+) attempts \\(last: Download failed for service 'missing': "
      "Network error: HTTP 404");
  ASSERT_TRUE(written(download_ended, found)) << after;
  EXPECT_GE(std::stoi(found[1]), 24);
}

}  // namespace
}  // namespace corvane::e2e
