// A daemon killed with SIGKILL and started again adopts every service it ran: no second copy, no
// restart, and each service's output reaches its stdout.log throughout, no line lost or doubled.
#include <signal.h>

#include <map>
#include <sstream>
#include <thread>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using DaemonAdoption = DaemonE2E;
using nlohmann::json;

// Counts 1, 2, 3... one line every 20 ms.
const std::string kCounter = "i=0\nwhile :; do i=$((i+1)); echo $i; sleep 0.02; done\n";

// The number of whole lines of a counter's log, or -1 when they are not exactly 1, 2, 3, ...
long counted_lines(const std::filesystem::path& log) {
  std::istringstream in(testing::read_file(log));
  std::string line;
  long n = 0;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line still being written
    if (line != std::to_string(n + 1)) return -1;
    ++n;
  }
  return n;
}

TEST_F(DaemonAdoption, AKilledDaemonsServicesAreAdoptedWithoutADuplicateOrARestart) {
  start_daemon();
  const std::string counter = serve_script("counter", kCounter);
  const std::string sleeper = serve_script("sleeper", "exec sleep 300\n");
  const json services = {
      {"count-a", binary_service(counter)}, {"count-b", binary_service(counter)}, {"quiet", binary_service(sleeper)}};
  ASSERT_EQ(apply("v1", services).status, 201);
  std::map<std::string, std::uint32_t> pids;
  for (const auto& [name, _] : services.items()) {
    ASSERT_TRUE(eventually_state(name, "Running")) << name;
    pids[name] = service(name)["status"]["pid"].get<std::uint32_t>();
  }
  const auto log_a = home_.service_dir("count-a") / "stdout.log";
  ASSERT_TRUE(testing::eventually([&] { return counted_lines(log_a) > 20; }));

  daemon().signal(SIGKILL);
  ASSERT_EQ(daemon().wait_exit(), 128 + SIGKILL);
  const long at_kill = counted_lines(log_a);
  // With no daemon at all, the services and their logs go on.
  EXPECT_TRUE(testing::eventually([&] { return counted_lines(log_a) > at_kill + 20; }));

  start_daemon();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // four passes of the new daemon
  auto list = daemon().request("GET", "/api/services");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(json::parse(list.body)["total"], 3);
  for (const auto& [name, pid] : pids) {
    SCOPED_TRACE(name);
    const json s = service(name);
    EXPECT_EQ(s["status"]["state"], "Running");
    EXPECT_EQ(s["status"]["pid"], pid) << "restarted";
    EXPECT_EQ(s["status"]["restart"]["count"], 0);
    EXPECT_EQ(home_.processes_of(name), std::vector<pid_t>{static_cast<pid_t>(pid)}) << "a second copy";
  }
  for (const char* name : {"count-a", "count-b"}) {
    SCOPED_TRACE(name);
    const auto log = home_.service_dir(name) / "stdout.log";
    const long now = counted_lines(log);
    EXPECT_GT(now, at_kill + 20);
    EXPECT_TRUE(testing::eventually([&] { return counted_lines(log) > now + 20; }));
    EXPECT_NE(counted_lines(log), -1);
  }
}

// Programs that go to their own directory in the cache and exec a system program stay the
// services' own: no pass disowns them, a restarted daemon adopts them, and its stop ends them.
TEST_F(DaemonAdoption, ServicesThatChangeDirectoryStayOursAcrossPassesAndARestart) {
  start_daemon();
  const std::uint16_t port = free_port();
  const std::string cd_self = "cd \"$(dirname \"$0\")\" && ";
  const json services = {
      {"wanderer", binary_service(serve_script("wanderer", cd_self + "exec sleep 300\n"))},
      {"server", binary_service(serve_script("server", cd_self + "exec python3 -m http.server " + std::to_string(port) +
                                                           " --bind 127.0.0.1\n"),
                                {{"port", port}})}};
  ASSERT_EQ(apply("v1", services).status, 201);
  std::map<std::string, std::uint32_t> pids;
  for (const auto& [name, _] : services.items()) {
    ASSERT_TRUE(eventually_state(name, "Running")) << name;
    pids[name] = service(name)["status"]["pid"].get<std::uint32_t>();
  }
  auto same_services = [&](const char* when) {
    SCOPED_TRACE(when);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // four passes
    for (const auto& [name, pid] : pids) {
      SCOPED_TRACE(name);
      const json s = service(name);
      EXPECT_EQ(s["status"]["state"], "Running");
      EXPECT_EQ(s["status"]["pid"], pid) << "started again";
      EXPECT_EQ(home_.processes_of(name), std::vector<pid_t>{static_cast<pid_t>(pid)}) << "a second copy";
    }
  };
  same_services("passes of the first daemon");

  daemon().signal(SIGKILL);
  ASSERT_EQ(daemon().wait_exit(), 128 + SIGKILL);
  start_daemon();
  same_services("passes of the daemon started again");

  daemon().signal(SIGTERM);
  ASSERT_EQ(daemon().wait_exit(), 0);
  for (const auto& [name, _] : pids) EXPECT_TRUE(home_.processes_of(name).empty()) << name;
}

}  // namespace
}  // namespace corvane::e2e
