// Restarts and starts of one service at once, over real HTTP against a real Orchestrator whose
// loop runs: a restart is one operation (its stop and its start under one hold of the service's
// lock), so every restart succeeds, a start finds the service running, and one copy runs after.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "api/api_route_fixture.h"

namespace corvane::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_util::eventually;

// The processes whose working directory is `dir`.
std::vector<pid_t> processes_in(const fs::path& dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (!ec && cwd == dir) found.push_back(std::stoi(name));
  }
  return found;
}

// The ended processes whose /proc stat file this process holds open.
std::vector<std::string> stat_files_of_ended_processes() {
  std::vector<std::string> held;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).native();
    if (ec || !target.starts_with("/proc/") || !target.ends_with("/stat")) continue;
    const std::string number = target.substr(6, target.size() - 11);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    if (::kill(std::stoi(number), 0) != 0 && errno == ESRCH) held.push_back(target);
  }
  return held;
}

class ServiceRestartRace : public api::testing::ApiRouteFixture {};

TEST_F(ServiceRestartRace, RestartsAndStartsAtOnceLeaveOneCopyRunning) {
  serve("web.tar.gz", "#!/bin/sh\necho $$ > pid.txt\nexec sleep 300\n");
  auto api = serve_api();
  ASSERT_TRUE(run(orchestrator().set_manifest(manifest_of("1", service("web", "web.tar.gz")))));
  ASSERT_TRUE(run(orchestrator().start()));
  const fs::path dir = fs::canonical(tmp_.path()) / "data" / "services" / "web";
  ASSERT_TRUE(eventually([&] { return processes_in(dir).size() == 1; }));

  const std::string already =
      "Service 'web' cannot be started: Service 'web' error: Failed to start: Service 'web' "
      "error: Service is already running";
  for (int round = 0; round < 3; ++round) {
    auto restart = [&] { return api->request("POST", "/api/services/web/restart"); };
    auto start = [&] { return api->request("POST", "/api/services/web/start"); };
    std::vector<std::future<testing::RawResponse>> restarts;
    for (int i = 0; i < 4; ++i) restarts.push_back(std::async(std::launch::async, restart));
    auto started = std::async(std::launch::async, start);
    for (auto& r : restarts) {
      const auto reply = r.get();
      EXPECT_EQ(reply.status, 204) << "round " << round << ": " << reply.body;
    }
    // The start came before every restart, or after one: either way the service ran already.
    const auto reply = started.get();
    EXPECT_EQ(reply.status, 409) << reply.body;
    if (reply.status == 409) {
      EXPECT_EQ(json::parse(reply.body)["error"], already);
    }
    for (pid_t pid : processes_in(dir)) remember(static_cast<std::uint32_t>(pid));
    // One copy, the one the marker records, and it stays the only one over the loop's passes.
    ASSERT_TRUE(eventually([&] { return processes_in(dir).size() == 1; })) << "round " << round;
    const json detail = json::parse(api->request("GET", "/api/services/web").body);
    EXPECT_EQ(detail["status"]["state"], "Running");
    EXPECT_EQ(processes_in(dir), std::vector<pid_t>{detail["status"]["pid"].get<pid_t>()});
    EXPECT_TRUE(two_passes_after(orchestrator(), now_utc()));
    EXPECT_EQ(processes_in(dir).size(), 1u) << "round " << round;
  }
}

// Each restart ends a process that the process table had read: none of their stat files stays open.
TEST_F(ServiceRestartRace, RestartsKeepNoStatFileOfAnEndedProcess) {
  serve("web.tar.gz", "#!/bin/sh\nexec sleep 300\n");
  auto api = serve_api();
  ASSERT_TRUE(run(orchestrator().set_manifest(manifest_of("1", service("web", "web.tar.gz")))));
  ASSERT_TRUE(run(orchestrator().start()));
  const fs::path dir = fs::canonical(tmp_.path()) / "data" / "services" / "web";
  ASSERT_TRUE(eventually([&] { return processes_in(dir).size() == 1; }));
  for (int i = 0; i < 12; ++i) {
    const auto reply = api->request("POST", "/api/services/web/restart");
    ASSERT_EQ(reply.status, 204) << reply.body;
    for (pid_t pid : processes_in(dir)) remember(static_cast<std::uint32_t>(pid));
  }
  EXPECT_EQ(stat_files_of_ended_processes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::api
