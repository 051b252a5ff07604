// The daemon as a program: its probes, its stop on a signal, and its exit statuses.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using Daemon = DaemonE2E;
using nlohmann::json;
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
  EXPECT_NE(log.find("INFO corvane::daemon: Corvane daemon started (data: " + home_.data_dir().string()),
            std::string::npos);
  EXPECT_NE(log.find("INFO corvane::daemon: Received SIGTERM, stopping"), std::string::npos);
  EXPECT_NE(log.find("INFO corvane::daemon: Received SIGINT, stopping"), std::string::npos);
  EXPECT_NE(log.find("INFO corvane::daemon: Corvane daemon stopped"), std::string::npos);
}

// A closed terminal (SIGHUP) stops the daemon as SIGTERM does, services and all; the other
// signals whose default would end it without a word are logged and change nothing.
TEST_F(Daemon, SighupStopsItCleanlyAndTheOtherSignalsAreLoggedAndIgnored) {
  DaemonProcess& d = start_daemon();
  ASSERT_EQ(apply("v1", {{"s", binary_service(serve_script("s", kSleeper))}}).status, 201);
  ASSERT_TRUE(eventually_state("s", "Running"));

  const std::vector<std::pair<int, std::string>> ignored = {
      {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGQUIT, "SIGQUIT"}};
  for (const auto& [signo, name] : ignored) {
    SCOPED_TRACE(name);
    d.signal(signo);
    const std::string line = "WARN corvane::daemon: Received " + name + "; ignoring it";
    EXPECT_TRUE(testing::eventually([&] { return read_log().find(line) != std::string::npos; })) << line;
    EXPECT_FALSE(d.wait_exit(std::chrono::milliseconds(200)).has_value()) << "the daemon ended";
    EXPECT_EQ(d.request("GET", "/livez").status, 200);
  }
  EXPECT_EQ(state_of("s"), "Running");
  EXPECT_EQ(home_.processes_of("s").size(), 1u);

  d.signal(SIGHUP);
  EXPECT_EQ(d.wait_exit(), 0);
  EXPECT_TRUE(home_.processes_of("s").empty()) << "the service runs on unmanaged";
  const std::string log = read_log();
  EXPECT_NE(log.find("INFO corvane::daemon: Received SIGHUP, stopping"), std::string::npos);
  EXPECT_NE(log.find("INFO corvane::daemon: Corvane daemon stopped"), std::string::npos);

  // Started with hangups ignored (as nohup starts it), it keeps ignoring them.
  const sighandler_t before = ::signal(SIGHUP, SIG_IGN);
  DaemonProcess& nohup = start_daemon();
  ::signal(SIGHUP, before);
  nohup.signal(SIGHUP);
  EXPECT_FALSE(nohup.wait_exit(std::chrono::milliseconds(500)).has_value()) << "a hangup under nohup stopped it";
  EXPECT_EQ(nohup.request("GET", "/livez").status, 200);
  nohup.signal(SIGTERM);
  EXPECT_EQ(nohup.wait_exit(), 0);
}

// SIGUSR1 hands the services over: the API closes and the data directory is let go while the
// daemon and the service run on, so that another daemon adopts the service; the stop that follows
// stops nothing.
TEST_F(Daemon, SigusrOneHandsTheServicesOverAndTheStopAfterItStopsNothing) {
  DaemonProcess& d = start_daemon();
  ASSERT_EQ(apply("v1", {{"s", binary_service(serve_script("s", kSleeper))}}).status, 201);
  ASSERT_TRUE(eventually_state("s", "Running"));
  const auto pid = service("s")["status"]["pid"].get<pid_t>();

  d.signal(SIGUSR1);
  EXPECT_TRUE(testing::eventually([&] {
    return read_log().find(
               "INFO corvane::daemon: Services handed over; the daemon stops none of them and waits for "
               "its stop") != std::string::npos;
  })) << read_log();
  EXPECT_NE(read_log().find("INFO corvane::daemon: Received SIGUSR1, handing the services over"), std::string::npos);
  EXPECT_EQ(d.request("GET", "/livez").status, 0) << "the API still answers";
  d.signal(SIGUSR1);
  EXPECT_TRUE(testing::eventually([&] {
    return read_log().find("INFO corvane::daemon: Received SIGUSR1 while handing the services over") !=
           std::string::npos;
  }));

  // The next daemon on the directory, while this one still runs, adopts the service as it runs.
  const std::uint16_t port = free_port();
  DaemonProcess next(home_, DaemonProcess::quick_args(port), port);
  ASSERT_TRUE(next.wait_ready()) << read_log();
  EXPECT_TRUE(testing::eventually([&] {
    const RawResponse r = next.request("GET", "/api/services/s");
    return r.status == 200 && json::parse(r.body)["status"]["state"] == "Running";
  }));
  EXPECT_EQ(json::parse(next.request("GET", "/api/services/s").body)["status"]["pid"], pid) << "restarted, not adopted";
  EXPECT_FALSE(d.wait_exit(std::chrono::milliseconds(200)).has_value()) << "the daemon ended before its stop";

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait_exit(), 0);
  EXPECT_EQ(home_.processes_of("s"), std::vector<pid_t>{pid}) << "the stop after the hand-over ended the service";
  EXPECT_EQ(read_log().find("Stopping orchestrator"), std::string::npos);
}

// A stop of the orchestrator waits for its services (here one that ignores SIGTERM, with a long
// shutdown timeout); the probes and the status answer meanwhile, and say that it is not running.
TEST_F(Daemon, ProbesAndStatusAnswerAtOnceWhileAStopWaitsForAService) {
  DaemonProcess& d = start_daemon();
  const std::string stubborn = "trap '' TERM\necho $$ > pid.txt\nwhile :; do sleep 1; done\n";
  ASSERT_EQ(
      apply("v1", {{"slow", binary_service(serve_script("slow", stubborn), {{"shutdown_timeout", "60s"}})}}).status,
      201);
  ASSERT_TRUE(eventually_state("slow", "Running"));
  // The program has set its trap (its pid file comes after it) before the stop's SIGTERM can come.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(home_.service_dir("slow") / "pid.txt"); }));

  std::thread stopping([&] { d.request("POST", "/api/orchestrator/stop"); });
  const bool stop_waits =
      testing::eventually([&] { return read_log().find("Stopping service 'slow' (PID ") != std::string::npos; });
  EXPECT_TRUE(stop_waits);
  if (stop_waits) {
    const auto timed = [&](const std::string& target) {
      const auto begun = steady_clock::now();
      RawResponse answer = d.request("GET", target);
      EXPECT_LT(steady_clock::now() - begun, std::chrono::seconds(2)) << target << " waited for the stop";
      return answer;
    };
    const RawResponse live = timed("/livez");
    EXPECT_EQ(live.status, 503);
    EXPECT_EQ(live.body, "not alive\n");
    const RawResponse ready = timed("/readyz");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body, "orchestrator not running\n");
    const RawResponse status = timed("/api/orchestrator/status");
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(json::parse(status.body)["status"], "stopped");
    EXPECT_EQ(home_.processes_of("slow").size(), 1u) << "the stop was over before the probes";
  }
  d.signal(SIGKILL);  // the stop need not run to its end; the home ends the service
  d.wait_exit();
  stopping.join();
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
    for (const char* option :
         {"--api-enabled   ", "--api-port N   ", "--reconcile-interval DURATION\n", "--ip-check-interval DURATION\n",
          "--manifest-refresh-interval DURATION\n", "--help   "}) {
      EXPECT_NE(log.find(option), std::string::npos) << option << "\n" << log;
    }
  }
}

TEST_F(Daemon, ExitsWithStatus1AfterAPauseWhenItCannotStart) {
  struct Case {
    std::string name;
    std::function<std::uint16_t()> arrange;  // gives the API port
    std::string says;
    std::vector<std::string> more_args = {};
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
       "ERROR corvane::daemon: API server error: Port "},
      {"every origin allowed without a key",
       [] { return free_port(); },
       "ERROR corvane::daemon: API server error: Configuration error: Allowing every origin (\"*\") requires an "
       "API key",
       {"--allowed-origins", "*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = c.arrange();
    const auto began = steady_clock::now();
    std::vector<std::string> args = DaemonProcess::quick_args(port);
    args.insert(args.end(), c.more_args.begin(), c.more_args.end());
    DaemonProcess d(home_, args, port);
    EXPECT_EQ(d.wait_exit(), 1);
    EXPECT_GE(steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_NE(read_log().find(c.says), std::string::npos) << read_log();
  }
  ::close(held);
}

// A daemon that cannot serve its API touches no service: the services that a killed daemon left
// running stay as they are, for a later daemon to adopt.
TEST_F(Daemon, ADaemonWhoseApiPortIsTakenLeavesRunningServicesAsTheyAre) {
  start_daemon();
  ASSERT_EQ(apply("v1", {{"one", binary_service(serve_script("one", kSleeper))},
                         {"two", binary_service(serve_script("two", kSleeper))}})
                .status,
            201);
  ASSERT_TRUE(eventually_state("one", "Running"));
  ASSERT_TRUE(eventually_state("two", "Running"));
  const pid_t one = service("one")["status"]["pid"].get<pid_t>();
  const pid_t two = service("two")["status"]["pid"].get<pid_t>();
  // Each program runs (a child is let go only once its marker is saved; a daemon killed before
  // that leaves a child that exits without running).
  for (const char* name : {"one", "two"}) {
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(home_.service_dir(name) / "pid.txt"); }))
        << name;
  }
  daemon().signal(SIGKILL);
  ASSERT_EQ(daemon().wait_exit(), 128 + SIGKILL);

  std::uint16_t port = 0;
  const int held = listen_on_loopback(port);
  DaemonProcess second(home_, DaemonProcess::quick_args(port), port);
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(read_log().find("ERROR corvane::daemon: API server error: Port " + std::to_string(port) +
                            " on 127.0.0.1 is already in use by pid " + std::to_string(::getpid())),
            std::string::npos)
      << read_log();
  ::close(held);
  EXPECT_EQ(::kill(one, 0), 0);
  EXPECT_EQ(::kill(two, 0), 0);
  EXPECT_EQ(home_.processes_of("one"), std::vector<pid_t>{one});
  EXPECT_EQ(home_.processes_of("two"), std::vector<pid_t>{two});

  start_daemon();  // adopts them, the same processes
  ASSERT_TRUE(eventually_state("one", "Running"));
  EXPECT_EQ(service("one")["status"]["pid"], one);
  EXPECT_EQ(service("two")["status"]["pid"], two);
}

// Two daemons on one home would each start a copy of a service that died.
TEST_F(Daemon, ASecondDaemonOnTheSameDataDirectoryRefusesToStart) {
  DaemonProcess& first = start_daemon();
  const std::uint16_t port = free_port();
  DaemonProcess second(home_, DaemonProcess::quick_args(port), port);
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(read_log().find("ERROR corvane::daemon: Failed to create Corvane orchestrator: State error: Data "
                            "directory '" +
                            home_.data_dir().string() + "' is in use by another Corvane orchestrator (pid " +
                            std::to_string(first.pid()) + ")"),
            std::string::npos)
      << read_log();
  EXPECT_EQ(first.request("GET", "/livez").status, 200);
}

// A daemon whose lock file is removed or replaced under it halts its loop and leaves its services
// to the next daemon on the directory, which adopts them; the two never stop each other's.
class LostLockFile : public DaemonE2E {
 protected:
  void lose_the_lock(const std::function<void(const std::filesystem::path&)>& change, const std::string& how) {
    DaemonProcess& first = start_daemon();
    ASSERT_EQ(apply("v1", {{"kept", binary_service(serve_script("kept", kSleeper))}}).status, 201);
    ASSERT_TRUE(eventually_state("kept", "Running"));
    const json kept = service("kept");
    const pid_t pid = kept["status"]["pid"].get<pid_t>();

    const std::filesystem::path file = home_.data_dir() / "corvane.lock";
    change(file);
    const std::string lost = "Data directory '" + home_.data_dir().string() +
                             "' is no longer locked by this orchestrator: its lock file '" + file.string() + "' " + how;
    ASSERT_TRUE(testing::eventually(
        [&] {
          return read_log().find("ERROR corvane::reconciler::reconciler: Reconciliation loop halted: " + lost +
                                 "; services are left as they are") != std::string::npos;
        },
        std::chrono::seconds(30)));

    const std::uint16_t port = free_port();
    DaemonProcess second(home_, DaemonProcess::quick_args(port), port);
    ASSERT_TRUE(second.wait_ready());
    auto state_in_second = [&] {
      auto r = second.request("GET", "/api/services/kept");
      if (r.status != 200) return json();
      return json::parse(r.body)["status"];
    };
    // The second daemon adopts the service: the same process, over its passes.
    ASSERT_TRUE(testing::eventually([&] { return state_in_second()["state"] == "Running"; }, std::chrono::seconds(30)));
    EXPECT_EQ(state_in_second()["pid"], pid);

    // The first one's stop leaves the service to the second, and says why.
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 1);
    EXPECT_NE(read_log().find("Failed to stop Corvane orchestrator: State error: " + lost +
                              "; its services were left running"),
              std::string::npos);
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_EQ(state_in_second()["state"], "Running");
    EXPECT_EQ(state_in_second()["pid"], pid);
    EXPECT_EQ(home_.processes_of("kept"), std::vector<pid_t>{pid});

    second.signal(SIGTERM);
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(home_.processes_of("kept").empty());
  }
};

TEST_F(LostLockFile, Removed) {
  lose_the_lock([](const std::filesystem::path& file) { std::filesystem::remove(file); }, "is gone");
}

TEST_F(LostLockFile, RenamedOver) {
  lose_the_lock(
      [&](const std::filesystem::path& file) {
        const std::filesystem::path other = home_.data_dir() / "other.lock";
        std::ofstream(other) << "";
        std::filesystem::rename(other, file);
      },
      "was replaced by another file");
}

}  // namespace
}  // namespace corvane::e2e
