// Launchers: a program that starts its server in the background and exits. Its end is the end of
// the service: what is left of its process group is stopped before its marker goes and before its
// restart policy acts, so that nothing of the service runs unmanaged, a port its server held is
// free for the next start, and a stop or the daemon's own end leaves nothing behind.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Whether `pid` is listed and not a zombie.
bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

class Launchers : public DaemonE2E {
 protected:
  // A launcher that starts `server` in the background, notes the server's PID in servers.pids of
  // its working directory (the service's directory) and exits.
  json launcher(const std::string& name, const std::string& server, json extra) {
    const std::string script = server + " &\necho $! >> servers.pids\nexit 0\n";
    return binary_service(serve_script(name, script), std::move(extra));
  }
  // Every server PID a launcher of `name` noted.
  std::vector<pid_t> servers_of(const std::string& name) const {
    std::vector<pid_t> pids;
    std::ifstream in(home_.service_dir(name) / "servers.pids");
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  bool any_server_runs(const std::string& name) const {
    for (pid_t pid : servers_of(name)) {
      if (runs(pid)) return true;
    }
    return false;
  }
  int restart_count(const std::string& name) {
    const json count = service(name)["status"]["restart"]["count"];
    return count.is_number() ? count.get<int>() : -1;
  }
};

TEST_F(Launchers, AServerLeftByItsLauncherIsStoppedAndTheServiceKeptDown) {
  start_daemon();
  ASSERT_EQ(apply("v1", {{"launch", launcher("launch", "sleep 300", {{"restart", {{"mode", "never"}}}})}}).status, 201);
  ASSERT_TRUE(eventually_state("launch", "Failed"));
  ASSERT_EQ(servers_of("launch").size(), 1u);
  EXPECT_TRUE(testing::eventually([&] { return !any_server_runs("launch"); }, 30s)) << "the server runs on, unmanaged";
  EXPECT_EQ(service("launch")["status"]["error_message"], "Process exited with code 0");
  EXPECT_NE(read_log().find("The process of service 'launch' (PID "), std::string::npos);

  std::this_thread::sleep_for(2s);  // four passes: "never" starts nothing again
  EXPECT_EQ(servers_of("launch").size(), 1u);
  EXPECT_EQ(state_of("launch"), "Failed");
  daemon().signal(SIGTERM);
  ASSERT_EQ(daemon().wait_exit(), 0);
  EXPECT_FALSE(any_server_runs("launch"));
}

// The launcher ends while no daemon runs: the next daemon finds its marker dead and stops the
// server it left before it drops the marker; how the launcher ended it cannot know.
TEST_F(Launchers, AServerLeftWhileNoDaemonRanIsStoppedByTheNextOne) {
  start_daemon();
  const std::string script = "sleep 300 &\necho $! >> servers.pids\nwhile [ ! -e go ]; do sleep 0.05; done\nexit 0\n";
  ASSERT_EQ(
      apply("v1", {{"launch", binary_service(serve_script("launch", script), {{"restart", {{"mode", "never"}}}})}})
          .status,
      201);
  ASSERT_TRUE(eventually_state("launch", "Running"));
  const std::uint32_t leader = service("launch")["status"]["pid"].get<std::uint32_t>();
  ASSERT_TRUE(testing::eventually([&] { return servers_of("launch").size() == 1; }));
  daemon().signal(SIGKILL);
  ASSERT_EQ(daemon().wait_exit(), 128 + SIGKILL);

  testing::write_file(home_.service_dir("launch") / "go", "");
  ASSERT_TRUE(testing::eventually([&] { return !runs(static_cast<pid_t>(leader)); }, 30s));
  ASSERT_TRUE(any_server_runs("launch"));
  start_daemon();
  EXPECT_TRUE(testing::eventually([&] { return !any_server_runs("launch"); }, 30s)) << "the server runs on, unmanaged";
  EXPECT_TRUE(eventually_state("launch", "Failed"));
  EXPECT_EQ(service("launch")["status"]["error_message"], "Process ended (exit status unknown)");
}

TEST_F(Launchers, AServerHoldingThePortIsTheServicesOwnAndComesBackAsThePolicySays) {
  start_daemon();
  const std::uint16_t port = free_port();
  const std::string server = "exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1";
  ASSERT_EQ(
      apply("v1", {{"web", launcher("web", "(" + server + ")",
                                    {{"port", port},
                                     {"restart", {{"mode", "always"}, {"delay", "100ms"}, {"max_delay", "1s"}}}})}})
          .status,
      201);
  // Each launcher's end stops its server, so the next start finds the port free: the service
  // comes back again and again, and never fails for its own server's port.
  ASSERT_TRUE(testing::eventually([&] { return restart_count("web") >= 3; }, 60s));
  EXPECT_EQ(read_log().find("already in use by an unknown process"), std::string::npos);

  // A stop on request leaves nothing of it, and a start on request is taken.
  EXPECT_EQ(daemon().request("POST", "/api/services/web/stop").status, 204);
  EXPECT_TRUE(testing::eventually([&] { return !any_server_runs("web"); }, 30s)) << "a server outlived the stop";
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(any_server_runs("web")) << "started again after the stop";
  const std::size_t servers = servers_of("web").size();
  EXPECT_EQ(daemon().request("POST", "/api/services/web/start").status, 204);
  EXPECT_TRUE(testing::eventually([&] { return servers_of("web").size() > servers; }, 30s));

  daemon().signal(SIGTERM);
  ASSERT_EQ(daemon().wait_exit(), 0);
  EXPECT_TRUE(testing::eventually([&] { return !any_server_runs("web"); }, 10s)) << "a server outlived the daemon";
}

}  // namespace
}  // namespace corvane::e2e
