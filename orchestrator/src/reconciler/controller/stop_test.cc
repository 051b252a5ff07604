// ServiceController::stop against real processes, sockets on 127.0.0.1 and marker files.
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/process_table.h"
#include "platform/test_support.h"
#include "reconciler/controller/service_controller.h"
#include "testing/temp_dir.h"
#include "util/log.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using asio::ip::tcp;
using log::Level;
using platform::testing::run_sync;

// The timeout stays text here, so a test can pass one that does not parse. A null port gives a
// service without a port.
Service binary_service(std::string name, std::optional<std::uint16_t> port, std::string shutdown_timeout = "5s") {
  Service service;
  service.name = std::move(name);
  service.shutdown_timeout = std::move(shutdown_timeout);
  service.config.shape = ServiceConfig::Binary{.port = port};
  return service;
}

Service static_service(std::string name, std::uint16_t port) {
  Service service;
  service.name = std::move(name);
  service.config.shape = ServiceConfig::Static{.port = port};
  return service;
}

std::optional<platform::ProcessEntry> process_entry(pid_t pid) { return platform::LinuxProcessTable().find(pid); }

// Listed and not a zombie.
bool running(pid_t pid) {
  auto entry = process_entry(pid);
  return entry && entry->alive();
}

// Counts the living processes of a group, so a test can see that the children of a shell went with
// it and not just the shell.
int live_members(pid_t group) {
  int n = 0;
  auto table = platform::LinuxProcessTable().scan();
  for (const auto& e : table.value()) {
    // The condition adds 1 for a match and 0 otherwise; zombies are not alive and do not count.
    n += e.process_group == group && e.alive();
  }
  return n;
}

// `started_at` is a parameter so that a test can make the record disagree with the real start time
// of `pid`.
InstanceMarker binary_marker(const std::string& name, pid_t pid, Timestamp started_at,
                             std::optional<std::uint16_t> port) {
  InstanceMarker marker;
  marker.service_name = name;
  marker.service_type = "binary";
  marker.service_runtime_hash = "hash";
  marker.process = ProcessInfo{
      .pid = static_cast<std::uint32_t>(pid), .port = port, .binary_path = "/bin/sh", .started_at = started_at};
  marker.created_at = now_utc();
  return marker;
}

// Only `static_info` is set, so the stop takes its static branch. The extracted path is just a
// recorded value; no files are served.
InstanceMarker static_marker(const std::string& name, std::uint16_t port) {
  InstanceMarker marker;
  marker.service_name = name;
  marker.service_type = "static";
  marker.service_runtime_hash = "hash";
  marker.static_info =
      StaticInfo{.port = port, .extracted_path = "/srv/web", .root_path = "/", .mounted_at = now_utc()};
  marker.created_at = now_utc();
  return marker;
}

// A port that nobody held a moment ago.
std::uint16_t free_port() {
  // Port 0 lets the kernel choose. The probe closes on return, which frees the port, but nothing
  // reserves it afterwards.
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// How a stand-in static server's listener task behaves.
enum class Conduct { Obey, Ignore, Fail, EndAtOnce };

// The listener task of a stand-in static server: holds its listening socket until it is told to
// shut down (Obey, Fail), until the test releases it (Ignore), or not at all (EndAtOnce).
asio::awaitable<void> stand_in_listener(std::shared_ptr<tcp::acceptor> acceptor,
                                        async::OneshotReceiver<std::monostate> shutdown,
                                        async::OneshotReceiver<std::monostate> release, Conduct conduct) {
  // Fail waits for the signal just as Obey does; the two differ only after the socket is closed.
  if (conduct == Conduct::Obey || conduct == Conduct::Fail) {
    co_await shutdown.receive();
  } else if (conduct == Conduct::Ignore) {
    // The shutdown receiver stays alive but unread here, so the signal can be sent and has no
    // effect. The wait ends when the sender in `releases_` is dropped.
    co_await release.receive();
  }
  // Closed before the throw, so that even a failing listener gives up its port and the stop can
  // succeed.
  acceptor->close();
  if (conduct == Conduct::Fail) throw std::runtime_error("listener broke");
}

// Reapers and stand-in servers run here, apart from the stop under test.
struct BackgroundThread {
  // The order matters: the guard needs the context, and the thread starts last, when both exist.
  // The guard keeps `run` from returning while there is no work yet.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~BackgroundThread() {
    guard.reset();
    thread.join();
  }
};

class StopTest : public ::testing::Test {
 protected:
  struct StandIn {
    StaticServerHandle handle;
    std::uint16_t port;
  };

  // The children are killed here; the members then end the stand-in servers (the map's senders
  // and the releases go first) and join the background thread before the pidfds close.
  ~StopTest() override {
    // The group and the PID are both signalled, because a child started without a group of its own
    // leads none and the first call would miss it.
    for (const auto& child : children_) {
      ::kill(-child.pid, SIGKILL);
      ::kill(child.pid, SIGKILL);
    }
  }

  // The default of 30s is longer than the service timeouts used here, so the service's own timeout
  // applies unless a test passes a shorter one.
  Status stop(const Service& service, Duration forced = 30s) {
    return run_sync(io_, controller_.stop(service, forced));
  }

  // Keeps the child until the test ends and reaps it when it exits, as the child waiter does.
  pid_t adopt(platform::SpawnedChild child) {
    const pid_t pid = child.pid;
    // The waiter gets the raw descriptor, so the child must stay in `children_` to keep it open.
    // Moving the child there leaves the descriptor number unchanged.
    asio::co_spawn(background_, platform::wait_for_exit(pid, child.pidfd.get()), asio::detached);
    children_.push_back(std::move(child));
    return pid;
  }

  // The directory a process of service `name` works in.
  fs::path service_dir(const std::string& name) {
    // Working in this directory is what lets the controller recognise a process as one of the
    // service's, even without a usable record.
    fs::create_directories(data_ / "services" / name);
    return data_ / "services" / name;
  }

  // A shell script working in the directory of service `name`, once it has said "started".
  pid_t spawn_shell(const std::string& script, const std::string& name = "api") {
    auto child = platform::testing::spawn_shell(script, service_dir(name));
    // Waiting for the line means that whatever the script does before its echo, such as setting a
    // trap, is in place before any signal arrives.
    EXPECT_EQ(platform::testing::read_line(child), "started");
    return adopt(std::move(child));
  }

  // A python3 listener on 127.0.0.1; returns its PID and port.
  std::pair<pid_t, std::uint16_t> spawn_listener(std::optional<fs::path> cwd = std::nullopt, bool own_group = true) {
    platform::SpawnRequest request;
    request.program = "/usr/bin/python3";
    // The script prints its port only after `listen`, so once the line is read the port is already
    // held. The sleep then keeps the socket open for 60 seconds.
    request.arguments = {"-c",
                         "import socket, time\n"
                         "s = socket.socket()\n"
                         "s.bind(('127.0.0.1', 0))\n"
                         "s.listen()\n"
                         "print(s.getsockname()[1], flush=True)\n"
                         "time.sleep(60)\n"};
    request.working_directory = std::move(cwd);
    // When false, the child stays in the process group of the test program and its PID is not a
    // group ID.
    request.new_process_group = own_group;
    request.standard_output = platform::OutputTarget::pipe();
    auto child = platform::spawn(request).value();
    const auto port = static_cast<std::uint16_t>(std::stoi(platform::testing::read_line(child)));
    return {adopt(std::move(child)), port};
  }

  // A stand-in for a running static file server: a listening socket on 127.0.0.1 in this
  // process, owned by a listener task on the background thread.
  StandIn stand_in_server(Conduct conduct) {
    // Bound here and not in the task, so the port is taken and known before the listener has run
    // at all.
    auto acceptor = std::make_shared<tcp::acceptor>(background_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t port = acceptor->local_endpoint().port();
    auto [shutdown, shutdown_receiver] = async::make_oneshot<std::monostate>();
    auto [release, release_receiver] = async::make_oneshot<std::monostate>();
    // Kept for every conduct, though only Ignore waits on it: a sender dropped at the end of this
    // function would release that listener at once.
    releases_.push_back(std::move(release));
    auto listener = async::spawn(background_.get_executor(), stand_in_listener(acceptor, std::move(shutdown_receiver),
                                                                               std::move(release_receiver), conduct));
    return {StaticServerHandle{std::move(shutdown), std::move(listener)}, port};
  }

  // Dropping the senders is the release; no value needs to be sent.
  void release_stand_ins() { releases_.clear(); }

  void save(const InstanceMarker& marker) { ASSERT_TRUE(store_->save(marker)); }
  bool marker_exists(const std::string& name) const { return fs::exists(store_->marker_path(name)); }
  // Empty when the port is free. `value()` throws if the check itself failed, so an error cannot
  // pass for a free port.
  std::optional<std::uint32_t> port_holder(std::uint16_t port) const {
    return controller_.check_port_ownership(port).value();
  }

  // Members are destroyed in reverse order, and the teardown relies on it: controller, then
  // releases, then background thread, then children. Keep new members in line with that.
  testing::TempDir data_, cache_;
  asio::thread_pool pool_{2};
  asio::io_context io_;
  // Declared before the background thread, so the descriptors are still open while its reapers
  // finish.
  std::vector<platform::SpawnedChild> children_;
  BackgroundThread background_thread_;
  asio::io_context& background_ = background_thread_.io;
  // Declared after the background thread, so the senders are dropped before the join; otherwise an
  // Ignore listener would hang it.
  std::vector<async::OneshotSender<std::monostate>> releases_;
  std::shared_ptr<InstanceStore> store_ = InstanceStore::create(data_.path()).value();
  ServiceController controller_{store_, data_.path(), cache_.path(),
                                ControllerContext{.io = io_.get_executor(), .blocking = pool_.get_executor()}};
};

// ---- With a binary marker ----

TEST_F(StopTest, BinaryInstanceEndsWithinTheShorterTimeoutAndItsPortIsWaitedFor) {
  // The first case has the forced timeout as the smaller, min(10s, 2s) = 2s. In the second, "soon"
  // is not a duration and counts as 5s, so min(5s, 30s) = 5s.
  struct Case {
    std::string shutdown_timeout;
    Duration forced;
    std::string debug_tail, grace;
  } cases[] = {
      {"10s", 2s, "service=10s, forced=2s, effective=2s", "2s"},
      {"soon", 30s, "service=5s, forced=30s, effective=5s", "5s"},
  };
  for (const Case& c : cases) {
    // A new sink for each case, so that lines logged by the previous one cannot satisfy these
    // checks.
    log::CaptureSink sink;
    auto [pid, port] = spawn_listener(service_dir("api"));
    save(binary_marker("api", pid, process_entry(pid)->started_at, port));
    // The definition has no port while the marker does, so the "released" line below shows that
    // the recorded port is the one waited for.
    ASSERT_TRUE(stop(binary_service("api", std::nullopt, c.shutdown_timeout), c.forced));
    EXPECT_TRUE(sink.contains(Level::Info, kControllerTarget, "Stopping service: api"));
    EXPECT_TRUE(sink.contains(Level::Debug, kControllerTarget, "Stopping service 'api' with timeout: " + c.debug_tail));
    EXPECT_TRUE(
        sink.contains(Level::Info, kControllerTarget,
                      fmt::format("Stopping service 'api' (PID {}, PGID {}) with timeout {}", pid, pid, c.grace)));
    EXPECT_TRUE(sink.contains(Level::Debug, kControllerTarget,
                              fmt::format("Port {} successfully released for service 'api'", port)));
    EXPECT_TRUE(sink.contains(Level::Info, kControllerTarget, "Service 'api' stopped successfully"));
    // The listener does not handle SIGTERM and dies of it, so the grace period is not used up.
    EXPECT_FALSE(sink.contains_text("SIGKILL"));
    EXPECT_FALSE(running(pid));
    EXPECT_FALSE(marker_exists("api"));
  }
}

TEST_F(StopTest, GroupIgnoringSigtermIsKilledAndWithoutPortNothingIsWaitedFor) {
  log::CaptureSink sink;
  // An ignored signal stays ignored in child processes, so the background sleep survives SIGTERM
  // as well as the shell. Only SIGKILL after the 500ms ends the group.
  pid_t pid = spawn_shell("trap '' TERM; sleep 100 & echo started; wait");
  save(binary_marker("api", pid, process_entry(pid)->started_at, std::nullopt));
  ASSERT_TRUE(stop(binary_service("api", std::nullopt, "500ms")));
  EXPECT_TRUE(sink.contains(Level::Warn, kControllerTarget,
                            fmt::format("Process group {} did not terminate gracefully, sending SIGKILL", pid)));
  // The marker records no port, so the wait and its log line are skipped.
  EXPECT_FALSE(sink.contains_text("successfully released"));
  EXPECT_EQ(live_members(pid), 0);
  EXPECT_FALSE(marker_exists("api"));
}

TEST_F(StopTest, StrangerUnderTheRecordedPidIsLeftAloneAndTheStaleMarkerDeleted) {
  log::CaptureSink sink;
  // Not in the service's directory, not its program, and started long after the record.
  pid_t pid = spawn_shell("echo started; exec sleep 30", "elsewhere");
  // The record is one hour older than the process, so the start times do not match, and the
  // directory gives no other sign of kinship. The stop counts the recorded instance as gone and
  // succeeds.
  save(binary_marker("api", pid, process_entry(pid)->started_at - 1h, std::nullopt));
  ASSERT_TRUE(stop(binary_service("api", std::nullopt)));
  EXPECT_TRUE(sink.contains_text("not signalling it"));
  EXPECT_TRUE(running(pid));
  EXPECT_FALSE(marker_exists("api"));
}

TEST_F(StopTest, OwnProcessIsStoppedAfterAStepOfTheWallClock) {
  pid_t pid = spawn_shell("echo started; exec sleep 30");
  // The same one-hour mismatch as for the stranger above, but this shell works in the service's
  // directory, which is enough for it to be recognised and stopped.
  save(binary_marker("api", pid, process_entry(pid)->started_at - 1h, std::nullopt));
  ASSERT_TRUE(stop(binary_service("api", std::nullopt, "1s")));
  EXPECT_FALSE(running(pid));
  EXPECT_FALSE(marker_exists("api"));
}

TEST_F(StopTest, PortStillTakenAfterTheStopPreservesTheMarker) {
  // The recorded PID and the holder of the recorded port are two different processes: the first
  // ends, the second keeps the port taken.
  pid_t pid = spawn_shell("echo started; exec sleep 30");
  auto [holder, port] = spawn_listener();  // another group, which the stop does not signal
  save(binary_marker("api", pid, process_entry(pid)->started_at, port));
  // The stop of the process succeeds and the port wait then runs its full 5s, so this test takes
  // at least that long.
  auto result = stop(binary_service("api", port, "1s"));
  ASSERT_FALSE(result);
  // The port appears twice because the stop wraps the error of the port wait in its own message.
  EXPECT_EQ(result.error().to_string(),
            fmt::format("Service 'api' error: Port {} not released after stop: Operation timed out: "
                        "Port {} not released after 5s (still owned by PID {}). Marker preserved "
                        "for retry.",
                        port, port, holder));
  EXPECT_FALSE(running(pid));
  EXPECT_TRUE(running(holder));
  // The process is gone but its marker stays, so a later stop can wait for the port again.
  EXPECT_TRUE(marker_exists("api"));
}

// ---- With a static marker ----

TEST_F(StopTest, StaticServerIsShutDownThroughTheMap) {
  // `send_first` uses up the signal before the stop runs. `warning` is the expected extra line, or
  // empty when the shutdown should log none.
  struct Case {
    const char* what;
    Conduct conduct;
    bool send_first;
    std::optional<std::string> warning;
  } cases[] = {
      {"obeys", Conduct::Obey, false, std::nullopt},
      {"fails", Conduct::Fail, false, "Static server 'web' task panicked: listener broke"},
      {"has already ended", Conduct::EndAtOnce, false,
       "Failed to send shutdown signal to static server 'web' (server may have already exited)"},
      {"was signalled already", Conduct::Obey, true,
       "Failed to send shutdown signal to static server 'web' (server may have already exited)"},
  };
  for (const Case& c : cases) {
    log::CaptureSink sink;
    StandIn server = stand_in_server(c.conduct);
    // The stop then finds either a sender already used or a task already ended; both lead to the
    // same warning, so the timing does not matter.
    if (c.send_first) server.handle.shutdown.send(std::monostate{});
    // The task ends on the background thread. Waiting for it here makes sure that the stop sees a
    // finished listener and not one about to finish.
    while (c.conduct == Conduct::EndAtOnce && !server.handle.listener.is_finished()) {
      std::this_thread::sleep_for(1ms);
    }
    controller_.static_servers().insert("web", std::move(server.handle));
    save(static_marker("web", server.port));
    ASSERT_TRUE(stop(static_service("web", server.port))) << c.what;
    EXPECT_TRUE(sink.contains(Level::Info, kControllerTarget,
                              fmt::format("Shutting down static service 'web' on port {}", server.port)));
    // A task that had already ended without an exception also counts as a clean shutdown, so the
    // line is logged next to the warning. Only the throwing one lacks it.
    EXPECT_EQ(sink.contains(Level::Debug, kControllerTarget, "Static server 'web' shut down cleanly"),
              c.conduct != Conduct::Fail)
        << c.what;
    if (c.warning) {
      EXPECT_TRUE(sink.contains(Level::Warn, kControllerTarget, *c.warning)) << c.what;
    } else {
      // The lower-case phrase occurs in the warning about the signal, while the line for a clean
      // shutdown starts with a capital, so that line does not trip this check.
      EXPECT_FALSE(sink.contains_text("static server 'web'")) << c.what;
    }
    EXPECT_FALSE(controller_.static_servers().contains("web"));
    // Holds for Fail too, since that listener closes its socket before it throws.
    EXPECT_EQ(port_holder(server.port), std::nullopt);
    EXPECT_FALSE(marker_exists("web"));
  }
}

TEST_F(StopTest, ServerIgnoringShutdownKeepsTheMarkerUntilARetryFindsThePortFree) {
  log::CaptureSink sink;
  // Two waits run out one after the other, 5s for the listener task and 5s for the port, so the
  // first stop takes about ten seconds.
  StandIn server = stand_in_server(Conduct::Ignore);
  controller_.static_servers().insert("web", std::move(server.handle));
  save(static_marker("web", server.port));

  auto result = stop(static_service("web", server.port));
  ASSERT_FALSE(result);
  EXPECT_TRUE(sink.contains(Level::Warn, kControllerTarget, "Static server 'web' shutdown timed out after 5s"));
  EXPECT_EQ(result.error().to_string(),
            fmt::format("Service 'web' error: Port {} not released after stop: Operation timed out: "
                        "Port {} not released after 5s (still owned by PID {}). Marker preserved "
                        "for retry.",
                        server.port, server.port, ::getpid()));
  EXPECT_TRUE(marker_exists("web"));
  // The handle left the map before the signal was sent and is not put back on failure. That is why
  // the retry below cannot signal the server again.
  EXPECT_FALSE(controller_.static_servers().contains("web"));

  // The server lets go on its own; the retry has no handle left, waits for the port and clears up.
  release_stand_ins();
  // Cleared so that the checks below see only what the retry logs.
  sink.clear();
  // The listener may still be closing its socket on the background thread; the port wait of the
  // stop covers that gap.
  ASSERT_TRUE(stop(static_service("web", server.port)));
  EXPECT_TRUE(sink.contains(Level::Warn, kControllerTarget,
                            "No static server handle found for service 'web' (may have already been stopped)"));
  EXPECT_TRUE(sink.contains(Level::Debug, kControllerTarget,
                            fmt::format("Port {} successfully released for service 'web'", server.port)));
  EXPECT_FALSE(marker_exists("web"));
}

// ---- The definition's kind no longer matches the marker ----

TEST_F(StopTest, StaticDefinitionOverBinaryMarkerStopsTheRecordedProcess) {
  log::CaptureSink sink;
  // The service is now defined as static, yet a process is recorded. Had the stop followed the
  // definition, it would have looked in the map, found nothing and left the process running.
  auto [pid, port] = spawn_listener(service_dir("web"));
  save(binary_marker("web", pid, process_entry(pid)->started_at, port));
  ASSERT_TRUE(stop(static_service("web", port)));
  EXPECT_TRUE(sink.contains(Level::Debug, kControllerTarget,
                            fmt::format("Port {} successfully released for service 'web'", port)));
  EXPECT_FALSE(running(pid));
  EXPECT_FALSE(marker_exists("web"));
}

TEST_F(StopTest, BinaryDefinitionOverStaticMarkerShutsTheServerDown) {
  log::CaptureSink sink;
  StandIn server = stand_in_server(Conduct::Obey);
  controller_.static_servers().insert("web", std::move(server.handle));
  save(static_marker("web", server.port));
  // The definition is binary and has no port, so both the map lookup and the port wait have to
  // come from the marker.
  ASSERT_TRUE(stop(binary_service("web", std::nullopt)));
  EXPECT_TRUE(sink.contains(Level::Debug, kControllerTarget, "Static server 'web' shut down cleanly"));
  EXPECT_TRUE(sink.contains(Level::Debug, kControllerTarget,
                            fmt::format("Port {} successfully released for service 'web'", server.port)));
  EXPECT_FALSE(marker_exists("web"));
  EXPECT_FALSE(controller_.static_servers().contains("web"));
  EXPECT_EQ(port_holder(server.port), std::nullopt);
}

// ---- Without a marker ----

TEST_F(StopTest, WithoutMarkerAFreeOrMissingPortMeansAlreadyStopped) {
  // With no marker and no holder, nothing is left to stop, so the result is success and not an
  // error. The level differs: a missing port is a warning, because nothing could be checked, while
  // a free port is plain information.
  const std::uint16_t port = free_port();
  struct Case {
    Service service;
    Level level;
    std::string line;
  } cases[] = {
      {binary_service("api", std::nullopt), Level::Warn,
       "Service 'api' has no port and no marker. Assuming already stopped."},
      {binary_service("api", port), Level::Info,
       fmt::format("Port {} not in use. Service 'api' appears already stopped.", port)},
      {static_service("api", port), Level::Info,
       fmt::format("Port {} not in use. Service 'api' appears already stopped.", port)},
  };
  for (const Case& c : cases) {
    log::CaptureSink sink;
    ASSERT_TRUE(stop(c.service)) << c.line;
    EXPECT_TRUE(sink.contains(Level::Warn, kControllerTarget,
                              "Instance marker not found for service 'api'. Attempting graceful stop via port check."));
    EXPECT_TRUE(sink.contains(c.level, kControllerTarget, c.line));
  }
  // Stopping a service that was not running must not leave a directory behind.
  EXPECT_FALSE(fs::exists(data_ / "services/api"));
}

TEST_F(StopTest, WithoutMarkerTheServicesOwnHolderIsStopped) {
  log::CaptureSink sink;
  fs::create_directories(data_ / "services/api");
  // The working directory is the evidence of ownership here, as there is no marker to compare the
  // process with.
  auto [pid, port] = spawn_listener(data_ / "services/api");
  ASSERT_TRUE(stop(binary_service("api", port, "1s")));
  EXPECT_TRUE(sink.contains(Level::Info, kControllerTarget,
                            fmt::format("Port {} is owned by PID {}. Stopping process for service 'api'", port, pid)));
  // PID and PGID are equal because the listener leads a group of its own.
  EXPECT_TRUE(sink.contains(Level::Info, kControllerTarget,
                            fmt::format("Stopping service 'api' (PID {}, PGID {}) with timeout 1s", pid, pid)));
  EXPECT_TRUE(sink.contains(Level::Info, kControllerTarget, "Service 'api' stopped successfully (no marker)"));
  EXPECT_FALSE(running(pid));
  EXPECT_EQ(port_holder(port), std::nullopt);
}

TEST_F(StopTest, WithoutMarkerAStrangerOnThePortIsNotSignalled) {
  // Started without a directory, the listener inherits the test's, so nothing ties it to "api"
  // except the port, and that is not enough.
  auto [pid, port] = spawn_listener();
  auto result = stop(binary_service("api", port));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            fmt::format("Service 'api' error: Port {} is held by PID {}, which is not a process of "
                        "service 'api'",
                        port, pid));
  EXPECT_TRUE(running(pid));
}

TEST_F(StopTest, WithoutMarkerAHolderLeadingNoGroupIsNotSignalled) {
  fs::create_directories(data_ / "services/api");
  // The directory is right this time, but the listener sits in the test program's group.
  // Signalling a group on its account would reach processes that are not the service's, so it is
  // refused like a stranger.
  auto [pid, port] = spawn_listener(data_ / "services/api", /*own_group=*/false);
  auto result = stop(binary_service("api", port, "1s"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            fmt::format("Service 'api' error: Port {} is held by PID {}, which is not a process of "
                        "service 'api'",
                        port, pid));
  EXPECT_TRUE(running(pid));
}

TEST_F(StopTest, WithoutMarkerThePortOfTheOrchestratorItself) {
  // With no server of the service in the map, the port is reported as ours, and nothing is
  // signalled.
  asio::io_context io;
  // The socket belongs to this process, so the port check reports our own PID while the map has no
  // entry for "web".
  tcp::acceptor own(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t own_port = own.local_endpoint().port();
  auto result = stop(static_service("web", own_port));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            fmt::format("Service 'web' error: Port {} is held by the orchestrator itself", own_port));

  // The service's server still in the map is shut down through it.
  log::CaptureSink sink;
  // Again the holder is this process, but now the map has the handle, so the stop can end the
  // server without signalling any PID.
  StandIn server = stand_in_server(Conduct::Obey);
  controller_.static_servers().insert("web", std::move(server.handle));
  ASSERT_TRUE(stop(static_service("web", server.port)));
  EXPECT_TRUE(sink.contains(Level::Debug, kControllerTarget, "Static server 'web' shut down cleanly"));
  // The "(no marker)" ending shows that the stop went by the port holder and then saw the port
  // come free.
  EXPECT_TRUE(sink.contains(Level::Info, kControllerTarget, "Service 'web' stopped successfully (no marker)"));
  EXPECT_FALSE(controller_.static_servers().contains("web"));
  EXPECT_EQ(port_holder(server.port), std::nullopt);
}

}  // namespace
}  // namespace corvane
