// The shell's roads over the real embedded orchestrator and its API: a port that another user holds,
// and a tray install that fails after the services were handed over.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "embedded/hosted_orchestrator.h"
#include "embedded/serving_orchestrator.h"
#include "platform/test_support.h"
#include "service/daemon_probe.h"
#include "service/fake_tools.h"
#include "service/installer_fakes.h"
#include "service/systemd_manager.h"
#include "startup/api_url_command.h"
#include "startup/daemon_handover.h"
#include "startup/startup_fakes.h"
#include "startup/startup_task.h"
#include "testing/free_port.h"
#include "testing/shared_list.h"
#include "testing/temp_dir.h"
#include "tray/tray_actions.h"
#include "tray/tray_view.h"

namespace corvane::desktop {
namespace {

using ::testing::Contains;
using namespace corvane::desktop::testing;

constexpr const char* kBecomeNobody = "import os\nos.setgid(65534)\nos.setuid(65534)";

// Per-user directories of one test.
struct UserDirs {
  corvane::testing::TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", (dir / "data").native()};
  ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").native()};
};

// A listener of another user on the embedded API's port: the bind fails, the start-up ends on its
// failure road with the port and the holder named, and the page is never told an address.
TEST(ShellRoads, AnApiPortHeldByAnotherUserEndsTheStartUpAndThePageIsToldNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  UserDirs dirs;
  auto stranger = platform::testing::spawn_python_listener(kBecomeNobody);
  StartupSurroundings s;
  Record record;
  ScriptedProbe probe;
  DaemonInstaller daemon(fake_ports({}, record, probe, dirs.dir.path()));
  HostedOrchestratorFactory factory(s.console, stranger.port);
  ApiUrlCommand api_url(s.slots.api_address);
  std::optional<BridgeReply> told;
  ASSERT_TRUE(api_url.dispatch("get_api_base_url", nullptr, [&](BridgeReply reply) { told = std::move(reply); }));

  s.run(daemon, factory);
  const std::string error = "Port " + std::to_string(stranger.port) + " on 127.0.0.1 is already in use by pid " +
                            std::to_string(stranger.child.pid) + " (" +
                            std::filesystem::canonical("/usr/bin/python3").native() + ")";
  const auto lines = s.t.lines();
  EXPECT_THAT(lines, Contains("dialog error ok API Server Failed: Corvane cannot serve its control API.\n\nError: " +
                              error + "\n\nThe application will now exit. Please restart to try again."));
  EXPECT_EQ(lines.back(), "exit 1");
  EXPECT_THAT(lines, ::testing::Not(Contains("out ✅ API server started on port 7340")));
  EXPECT_FALSE(told) << "the page was told " << (told && *told ? **told : std::string());
  EXPECT_FALSE(s.slots.api_address.get());
  platform::testing::kill_and_reap(stranger.child);
}

// A status API of another user on the daemon's port while the daemon's unit is registered: the
// shell sends it nothing, and the start-up takes the embedded road.
TEST(ShellRoads, ADaemonPortHeldByAnotherUserIsNeverAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  UserDirs dirs;
  // Prints its port, then "request" for each request it answers with 200.
  platform::SpawnRequest request;
  request.program = "/usr/bin/python3";
  request.arguments = {"-c", std::string(kBecomeNobody) + R"(
import http.server
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("request", flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
print(server.server_address[1], flush=True)
server.serve_forever()
)"};
  request.standard_output = platform::OutputTarget::pipe();
  auto stranger = platform::spawn(request);
  ASSERT_TRUE(stranger) << stranger.error().to_string();
  const auto port = static_cast<std::uint16_t>(std::stoi(platform::testing::read_line(*stranger)));

  StartupSurroundings s;
  Record record;
  DaemonInstaller daemon(
      {.service_manager = [&record]() -> std::expected<std::unique_ptr<ServiceManager>, std::string> {
         return std::make_unique<FakeManager>(
             ManagerScript{.status = ServiceState{ServiceState::Kind::Stopped, std::nullopt}}, record);
       },
       .daemon_port = port,
       .pause = [](std::chrono::milliseconds) {}});
  FakeFactory factory{s.t, std::nullopt, {}};
  s.run(daemon, factory);
  EXPECT_THAT(s.t.lines(),
              Contains("out ⚠️  Port " + std::to_string(port) +
                       " is held by another user's program (uid 65534, pid " + std::to_string(stranger->pid) + " (" +
                       std::filesystem::canonical("/usr/bin/python3").native() + ")), not by the Corvane daemon"));
  EXPECT_EQ(s.slots.mode.get(), ServiceMode::Embedded);
  EXPECT_EQ(s.slots.api_address.get(), "http://127.0.0.1:7340");
  EXPECT_FALSE(daemon.is_daemon_healthy()) << "nor is a later probe sent";
  platform::testing::kill_and_reap(*stranger);
  EXPECT_EQ(platform::testing::read_line(*stranger), "") << "the stranger was asked";
}

// Posts run at once, on the caller's thread.
class InlineLoop : public AppControl {
 public:
  void watch_readable(int, std::function<void()>) override {}
  void post(std::function<void()> task) override { task(); }
  void run() override {}
  void quit() override {}
};

class TitlesShown : public TrayView {
 public:
  void show(const TrayModel& model) override { titles.add(model.title); }
  corvane::testing::SharedList<std::string> titles;
};

// The tray's "Install as Service" with the embedded orchestrator serving: the daemon missing beside
// the shell changes nothing; a systemctl that exits 1 once the services are handed over ends with
// the orchestrator back on the same directory, its API answering again and the tray's embedded menu.
TEST(ShellRoads, AFailedTrayInstallLeavesTheEmbeddedOrchestratorServing) {
  UserDirs dirs;
  FakeTools tools;
  // The status query answers (nothing registered); every other verb fails as a manager without a bus.
  tools.add("systemctl",
            "case \"$2\" in show) echo LoadState=not-found;; *) echo 'Failed to connect to bus' >&2; exit 1;; esac");
  const std::uint16_t port = corvane::testing::free_port();
  Transcript t;
  FakeConsole console{t};
  RecordingSink events;
  FakeDialogs dialogs{t};
  HostedOrchestratorFactory factory(console, port);
  const OrchestratorConfig config = OrchestratorConfig::for_identifier(kAppIdentifier);
  ShellSlots slots;
  InlineLoop loop;
  TitlesShown tray;
  keep_tray_current(slots.mode, loop, tray);

  put_serving_orchestrator(factory, config, slots);
  if (::testing::Test::HasFatalFailure()) return;

  struct Case {
    const char* name;
    bool daemon_beside;
    std::string failure;  // the dialog's error
    bool handed_over;
  } cases[] = {
      {"the daemon absent", false, "Binary not found at:\n  " + (dirs.dir / "bin" / "corvane-daemon").native(), false},
      {"systemctl exits 1", true,
       "Failed to install service: Command failed with exit code 1: Failed to connect to bus", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.daemon_beside) corvane::testing::write_file(dirs.dir / "bin" / "corvane-daemon", "#!/bin/sh\n");
    DaemonInstaller installer(
        {.service_manager = [&]() -> std::expected<std::unique_ptr<ServiceManager>, std::string> {
           return std::make_unique<SystemdUserManager>(tools.config_home() / "systemd" / "user");
         },
         // Nothing of this test listens on the daemon's port (another test's
         // daemon may, meanwhile).
         .listener =
             [] {
               return PortListener{PortListener::Kind::None, kDaemonApiPort, ""};
             },
         .pause = [](std::chrono::milliseconds) {},
         .daemon_base = [&]() -> std::expected<std::filesystem::path, std::string> { return dirs.dir / "bin"; }});
    const ShellInstall shell{
        .installer = installer, .slots = slots, .factory = factory, .config = config, .console = console};
    const std::shared_ptr<EmbeddedOrchestrator> before = slots.orchestrator.get();
    {
      TrayActions actions(
          {.installer = installer, .dialogs = dialogs, .events = events, .install = [&](EventSink& sink) {
             return install_daemon_from_shell(shell, sink);
           }});
      actions.handle_tray_menu_event("install_service");
    }  // waits for the task
    const auto lines = t.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(
        lines.back().starts_with("dialog error ok Installation Failed: Failed to install service: " + c.failure))
        << lines.back();
    EXPECT_TRUE(probe_daemon_status(port, std::chrono::seconds(30))) << "the embedded API answers";
    EXPECT_EQ(slots.mode.get(), ServiceMode::Embedded);
    EXPECT_EQ(slots.api_address.get(), "http://127.0.0.1:7340");
    ASSERT_NE(slots.orchestrator.get(), nullptr);
    EXPECT_EQ(slots.orchestrator.get() != before, c.handed_over);
    EXPECT_EQ(tray.titles.items().back(), "Corvane - embedded");
  }
  EXPECT_EQ(tray.titles.items(), (std::vector<std::string>{"Corvane - embedded", "Corvane - embedded",
                                                           "Corvane - external", "Corvane - embedded"}));
  if (auto sender = slots.api_shutdown.take()) (*sender)();
  EXPECT_TRUE(slots.orchestrator.get()->stop());
}

}  // namespace
}  // namespace corvane::desktop
