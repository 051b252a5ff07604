// The daemon as a program: its probes, its stop on a signal, and its exit statuses.
#include <signal.h>

#include <chrono>
#include <fstream>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using Daemon = DaemonE2E;
using std::chrono::steady_clock;

TEST_F(Daemon, AnswersItsProbesAndStopsGracefullyOnEitherSignal) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    DaemonProcess& d = start_daemon();
    auto live = d.request("GET", "/livez");
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(live.body, "ok\n");
    // Ready once the loop has run a pass.
    EXPECT_TRUE(testing::eventually([&] { return d.request("GET", "/readyz").status == 200; }));
    // The desktop application counts the daemon as up when its status route answers 2xx.
    auto status = d.request("GET", "/api/orchestrator/status");
    EXPECT_EQ(status.status, 200) << status.body;
    d.signal(signo);
    EXPECT_EQ(d.wait_exit(), 0);
    EXPECT_EQ(d.request("GET", "/livez").status, 0) << "the API still answers";
  }
  const std::string log = read_log();
  EXPECT_NE(log.find("INFO corvane::daemon: Corvane daemon started (data: " + home_.data_dir().string()), std::string::npos);
  EXPECT_NE(log.find("INFO corvane::daemon: Received SIGTERM, stopping"), std::string::npos);
  EXPECT_NE(log.find("INFO corvane::daemon: Received SIGINT, stopping"), std::string::npos);
  EXPECT_NE(log.find("INFO corvane::daemon: Corvane daemon stopped"), std::string::npos);
}

TEST_F(Daemon, ServesNoApiWithoutTheFlag) {
  const std::uint16_t port = free_port();
  DaemonProcess d(home_, {"run", "--api-port", std::to_string(port), "--reconcile-interval", "500ms"}, port);
  ASSERT_TRUE(testing::eventually([&] { return read_log().find("Corvane daemon started") != std::string::npos; },
                                  std::chrono::seconds(60)));
  EXPECT_EQ(d.request("GET", "/livez").status, 0);
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait_exit(), 0);
}

TEST_F(Daemon, ABadCommandLineGivesTheUsageAndStatus2) {
  DaemonProcess d(home_, {"run", "--api-port", "7333", "--data-dir", "/tmp"}, 0);
  EXPECT_EQ(d.wait_exit(), 2);
  const std::string log = read_log();
  EXPECT_NE(log.find("--data-dir"), std::string::npos) << log;
  EXPECT_NE(log.find("Usage: corvane-daemon run"), std::string::npos) << log;
}

TEST_F(Daemon, TheHelpNamesEveryOptionWithStatus0) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"run", "--help"}}) {
    SCOPED_TRACE(args.size());
    std::filesystem::remove(home_.log_path());
    DaemonProcess d(home_, args, 0);
    EXPECT_EQ(d.wait_exit(), 0);
    const std::string log = read_log();
    EXPECT_NE(log.find("Usage: corvane-daemon run"), std::string::npos) << log;
    for (const char* option : {"--api-enabled   ", "--api-port N   ", "--reconcile-interval DURATION\n",
                               "--ip-check-interval DURATION\n", "--manifest-refresh-interval DURATION\n",
                               "--help   "}) {
      EXPECT_NE(log.find(option), std::string::npos) << option << "\n" << log;
    }
  }
}

TEST_F(Daemon, ExitsWithStatus1AfterAPauseWhenItCannotStart) {
  struct Case {
    std::string name;
    std::function<std::uint16_t()> arrange;  // gives the API port
    std::string says;
  };
  int held = -1;
  const Case cases[] = {
      {"data directory is a file",
       [&] {
         std::ofstream(home_.data_dir()) << "not a directory";
         return free_port();
       },
       "ERROR corvane::daemon: Failed to create Corvane orchestrator: "},
      {"API port taken",
       [&] {
         std::filesystem::remove(home_.data_dir());
         std::uint16_t port = 0;
         held = listen_on_loopback(port);
         return port;
       },
       "ERROR corvane::daemon: API server error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = c.arrange();
    const auto began = steady_clock::now();
    DaemonProcess d(home_, DaemonProcess::quick_args(port), port);
    EXPECT_EQ(d.wait_exit(), 1);
    EXPECT_GE(steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_NE(read_log().find(c.says), std::string::npos);
  }
  ::close(held);
}

// Two daemons on one home would each start a copy of a service that died.
TEST_F(Daemon, ASecondDaemonOnTheSameDataDirectoryRefusesToStart) {
  DaemonProcess& first = start_daemon();
  const std::uint16_t port = free_port();
  DaemonProcess second(home_, DaemonProcess::quick_args(port), port);
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(read_log().find("ERROR corvane::daemon: Failed to create Corvane orchestrator: State error: Data "
                            "directory '" + home_.data_dir().string() +
                            "' is in use by another Corvane orchestrator (pid " + std::to_string(first.pid()) + ")"),
            std::string::npos)
      << read_log();
  EXPECT_EQ(first.request("GET", "/livez").status, 200);
}

}  // namespace
}  // namespace corvane::e2e
