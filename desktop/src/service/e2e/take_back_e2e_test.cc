// A failed hand-over taken back, end to end: the real embedded orchestrator runs a service, the
// shell hands it over to the daemon of this build installed under the stand-in systemctl, and the
// daemon listens on another port than 7333, so the install fails after it adopted the service. The
// take-back must leave the service running and adopt it: same process, no restart.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "embedded/hosted_orchestrator.h"
#include "embedded/serving_orchestrator.h"
#include "http_server/test_client.h"
#include "reconciler/controller/archive_fixtures.h"
#include "reconciler/controller/test_http_server.h"
#include "service/e2e/installer_e2e_fixture.h"
#include "service/installer_fakes.h"
#include "startup/daemon_handover.h"
#include "startup/startup_fakes.h"
#include "testing/eventually.h"
#include "testing/free_port.h"

namespace corvane::desktop {
namespace {

using nlohmann::json;
using TakeBackEndToEnd = InstallerEndToEnd;
using testing::FakeConsole;
using testing::Transcript;
namespace http = corvane::http_server::testing;

// The service's record as the API on `port` gives it; null when it does not answer.
json service_record(std::uint16_t port, const std::string& name) {
  const http::RawResponse answer = http::request(port, "GET", "/api/services/" + name);
  return answer.status == 200 ? json::parse(answer.body) : json();
}

// The pid of a running service, or 0.
pid_t running_pid(std::uint16_t port, const std::string& name) {
  const json record = service_record(port, name);
  if (record.is_null() || record["status"]["state"] != "Running" || !record["status"]["pid"].is_number()) return 0;
  return record["status"]["pid"].get<pid_t>();
}

TEST_F(TakeBackEndToEnd, ADaemonListeningOnAnotherPortLeavesTheServicesToBeAdoptedByTheTakeBack) {
  // The service's program: it writes its pid where it runs, then sleeps.
  corvane::testing::TempDir archives;
  corvane::testing::build_archive(archives / "s.tar.gz", "tar.gz",
                                  {{"run.sh", "file", "#!/bin/sh\necho $$ > pid.txt\nexec sleep 300\n", 0755}});
  corvane::testing::TestHttpServer server;
  server.set("/s.tar.gz", corvane::testing::TestResponse{.body = corvane::testing::read_file(archives / "s.tar.gz")});

  // The embedded orchestrator serving, as the shell runs it.
  Transcript t;
  FakeConsole console{t};
  const std::uint16_t api_port = corvane::testing::free_port();
  HostedOrchestratorFactory factory(console, api_port);
  const OrchestratorConfig config = OrchestratorConfig::for_identifier(kAppIdentifier);
  ShellSlots slots;
  testing::put_serving_orchestrator(factory, config, slots);
  if (HasFatalFailure()) return;

  const json manifest = {{"version", "v1"},
                         {"services",
                          {{"s",
                            {{"label", "s"},
                             {"source", server.url("/s.tar.gz")},
                             {"type", "binary"},
                             {"binary", "run.sh"},
                             {"shutdown_timeout", "2s"},
                             {"health_check", {{"method", "exec"}, {"command", {"true"}}, {"interval", "1h"}}}}}}}};
  const std::string body = manifest.dump();
  http::Connection post(api_port);
  post.send("POST /api/manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_EQ(post.read_response().status, 201);
  pid_t pid = 0;
  ASSERT_TRUE(
      corvane::testing::eventually([&] { return (pid = running_pid(api_port, "s")) != 0; }, std::chrono::seconds(60)));

  // The daemon beside the shell listens on another port than the one the unit gives it.
  const std::filesystem::path base = dir / "elsewhere";
  std::filesystem::create_directories(base);
  const std::uint16_t other_port = corvane::testing::free_port();
  corvane::testing::write_file(base / "corvane-daemon",
                               "#!/bin/sh\nexec '" + std::string(CORVANE_DAEMON) + "' run --api-enabled --api-port " +
                                   std::to_string(other_port) + " --reconcile-interval 500ms\n");
  ::chmod((base / "corvane-daemon").c_str(), 0755);
  // Pauses twice the shell's, so that the daemon adopts the service within the wait on a busy
  // machine; the probe and the service manager are the real ones.
  DaemonInstaller installer(
      {.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d * 2); },
       .daemon_base = [&]() -> std::expected<std::filesystem::path, std::string> { return base; }});
  const ShellInstall shell{
      .installer = installer, .slots = slots, .factory = factory, .config = config, .console = console};
  testing::RecordingSink events;

  // The daemon adopts the service while the road waits for it on 7333.
  bool adopted = false;
  std::thread watch([&] {
    adopted =
        corvane::testing::eventually([&] { return running_pid(other_port, "s") == pid; }, std::chrono::seconds(20));
  });
  const auto installed = install_daemon_from_shell(shell, events);
  watch.join();
  EXPECT_EQ(installed, std::unexpected(std::string("Service failed to become healthy within 10 seconds")));
  EXPECT_TRUE(adopted) << "the daemon did not adopt the service\n" << daemon_output();
  const std::string daemon_log = daemon_output();
  ASSERT_NE(daemon_log.find("Corvane daemon started"), std::string::npos) << daemon_log;

  // Taken back: the embedded orchestrator serves again and runs the same process.
  EXPECT_EQ(slots.mode.get(), ServiceMode::Embedded);
  EXPECT_TRUE(corvane::testing::eventually([&] { return running_pid(api_port, "s") != 0; }, std::chrono::seconds(60)))
      << daemon_output();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // a few passes of the orchestrator that took it back
  EXPECT_EQ(running_pid(api_port, "s"), pid) << "the service was restarted\n" << daemon_output();
  EXPECT_EQ(::kill(pid, 0), 0) << "the service's process ended";
  EXPECT_EQ(std::stoi(corvane::testing::read_file(config.data_dir / "services" / "s" / "pid.txt")), pid);
  EXPECT_EQ(daemon_output().find("Stopping orchestrator"), std::string::npos) << "the daemon stopped its services";

  if (auto sender = slots.api_shutdown.take()) (*sender)();
  EXPECT_TRUE(slots.orchestrator.get()->stop());
}

}  // namespace
}  // namespace corvane::desktop
