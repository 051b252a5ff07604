// start and start_binary with real programs (small shell scripts), real log relays and real sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/process_table.h"
#include "reconciler/controller/start_fixture.h"
#include "reconciler/store/marker_open_fault.h"
#include "testing/time_wait.h"
#include "util/log.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using ::testing::HasSubstr;
using testing::process_gone;
using testing::read_file;
using ::testing::StartsWith;
using testing::write_file;

ServiceConfig binary_config(std::optional<std::uint16_t> port, std::optional<std::string> binary,
                            std::map<std::string, std::string> env = {}, std::vector<std::string> args = {}) {
  return ServiceConfig{ServiceConfig::Binary{port, std::move(binary), std::move(env), std::move(args)}};
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::string file_or_empty(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) ? read_file(path) : std::string();
}

// The NUL-separated environment of a live process.
std::vector<std::string> environment_of(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> out;
  std::string entry;
  while (std::getline(in, entry, '\0')) out.push_back(entry);
  return out;
}

// The PID that the start message names, 0 when none was logged.
std::uint32_t logged_pid(const log::CaptureSink& sink, const std::string& name) {
  const std::string prefix = "Started binary service '" + name + "' with PID ";
  for (const log::Event& event : sink.events()) {
    if (event.message.starts_with(prefix)) {
      return static_cast<std::uint32_t>(std::stoul(event.message.substr(prefix.size())));
    }
  }
  return 0;
}

class StartBinaryTest : public testing::StartFixture {
 protected:
  // A service running the script `body` (written 0644: the start makes it executable).
  Service script_service(const std::string& name, const std::string& body, std::optional<std::uint16_t> port = {},
                         std::map<std::string, std::string> env = {}, std::vector<std::string> args = {}) {
    Service service = make_service(name, binary_config(port, "bin/run.sh", std::move(env), std::move(args)));
    const fs::path script = extracted_dir(service) / "bin" / "run.sh";
    write_file(script, "#!/bin/sh\n" + body);
    fs::permissions(script, static_cast<fs::perms>(0644));
    return service;
  }
  InstanceMarker saved_marker(const std::string& name) {
    auto marker = InstanceStore::load_marker_from_file(store_->marker_path(name));
    EXPECT_TRUE(marker) << (marker ? "" : marker.error().to_string());
    return marker.value_or(InstanceMarker{});
  }
};

TEST_F(StartBinaryTest, RunsTheProgramInItsOwnGroupAndRecordsIt) {
  ::setenv("CORVANE_START_TEST_INHERITED", "outer", 1);
  ::setenv("CORVANE_START_TEST_REPLACED", "outer", 1);
  const std::uint16_t port = testing::free_port();
  Service service =
      script_service("api",
                     "echo \"args:$1|$2\"\necho \"cwd:$(pwd)\"\necho \"replaced:$CORVANE_START_TEST_REPLACED\"\n"
                     "echo to-stderr >&2\nexec sleep 30\n",
                     port, {{"CORVANE_START_TEST_REPLACED", "inner-value"}}, {"one two", "three"});
  log::CaptureSink sink;
  const Timestamp before = now_utc();
  auto started = start(service);
  ASSERT_TRUE(started) << started.error().to_string();

  const fs::path dir = service_dir("api");
  const fs::path program = extracted_dir(service) / "bin" / "run.sh";
  const ServiceStatus& status = started->status;
  EXPECT_EQ(started->service, service);
  EXPECT_EQ(status.state, ServiceState::Running);
  ASSERT_TRUE(status.pid);
  const std::uint32_t pid = *status.pid;
  EXPECT_EQ(status.port, port);
  EXPECT_EQ(status.stdout_path, dir / "stdout.log");
  EXPECT_EQ(status.stderr_path, dir / "stderr.log");
  EXPECT_EQ(status.health, HealthInfo{});
  EXPECT_EQ(status.restart, RestartInfo{});
  EXPECT_EQ(::getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
  EXPECT_EQ(mode_of(program), 0755u);
  EXPECT_EQ(mode_of(dir), 0700u);

  const InstanceMarker marker = saved_marker("api");
  EXPECT_EQ(marker.service_name, "api");
  EXPECT_EQ(marker.service_type, "binary");
  EXPECT_EQ(marker.service_runtime_hash, service.calculate_runtime_hash());
  ASSERT_TRUE(marker.process);
  EXPECT_FALSE(marker.static_info);
  EXPECT_EQ(marker.process->pid, pid);
  EXPECT_EQ(marker.process->port, port);
  EXPECT_EQ(marker.process->binary_path, program);
  EXPECT_EQ(marker.process->env,
            (std::unordered_map<std::string, std::string>{{"CORVANE_START_TEST_REPLACED", "inner-value"}}));
  EXPECT_EQ(marker.process->args, (std::vector<std::string>{"one two", "three"}));
  EXPECT_EQ(marker.process->started_at, status.started_at);
  EXPECT_GE(marker.process->started_at, before);
  EXPECT_LE(marker.process->started_at, marker.created_at);
  EXPECT_EQ(marker.health.status, HealthStatus::unknown());
  EXPECT_EQ(marker.health.next_check, marker.created_at);  // a delay of "0s": due at once
  EXPECT_EQ(marker.restart, RestartInfo{});
  EXPECT_GE(marker.updated_at, marker.created_at);

  EXPECT_TRUE(eventually([&] {
    return file_or_empty(dir / "stdout.log") ==
               "args:one two|three\ncwd:" + dir.string() + "\nreplaced:inner-value\n" &&
           file_or_empty(dir / "stderr.log") == "to-stderr\n";
  })) << file_or_empty(dir / "stdout.log")
      << file_or_empty(dir / "stderr.log");
  // The environment is read once the script has become sleep: during the exec it is not readable.
  EXPECT_TRUE(eventually([&] {
    auto exe = platform::LinuxProcessTable().links(static_cast<pid_t>(pid)).executable;
    return exe && exe->filename() == "sleep";
  }));
  const auto env = environment_of(pid);
  EXPECT_THAT(env, ::testing::Contains("CORVANE_START_TEST_INHERITED=outer"));
  EXPECT_THAT(env, ::testing::Contains("CORVANE_START_TEST_REPLACED=inner-value"));
  EXPECT_THAT(env, ::testing::Not(::testing::Contains("CORVANE_START_TEST_REPLACED=outer")));

  EXPECT_TRUE(sink.contains(log::Level::Info, kControllerTarget, "Starting service: api"));
  EXPECT_TRUE(sink.contains(log::Level::Debug, kControllerTarget, "Port " + std::to_string(port) + " is available"));
  EXPECT_TRUE(sink.contains(log::Level::Info, kControllerTarget,
                            "Started binary service 'api' with PID " + std::to_string(pid)));
  EXPECT_TRUE(sink.contains(log::Level::Info, kControllerTarget, "Service 'api' started successfully"));
  EXPECT_TRUE(sink.contains(
      log::Level::Debug, kControllerTarget,
      "Spawning process: cd \"" + dir.string() + "\" && \"" + program.string() + "\" \"one two\" \"three\""));
  EXPECT_FALSE(sink.contains_text("inner-value"));  // environment values stay out of the log
  ::unsetenv("CORVANE_START_TEST_INHERITED");
  ::unsetenv("CORVANE_START_TEST_REPLACED");
}

TEST_F(StartBinaryTest, LogsAreAppendedAndBothExistForASilentProgram) {
  Service service = script_service("quiet", "echo second\nexec sleep 30\n");
  write_file(service_dir("quiet") / "stdout.log", "first\n");
  auto started = start(service);
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_FALSE(started->status.port);
  EXPECT_FALSE(saved_marker("quiet").process->port);
  EXPECT_TRUE(eventually([&] { return file_or_empty(service_dir("quiet") / "stdout.log") == "first\nsecond\n"; }))
      << file_or_empty(service_dir("quiet") / "stdout.log");
  EXPECT_TRUE(fs::is_regular_file(service_dir("quiet") / "stderr.log"));
  EXPECT_EQ(fs::file_size(service_dir("quiet") / "stderr.log"), 0u);
}

TEST_F(StartBinaryTest, FirstCheckIsDueAfterTheDelay) {
  struct Case {
    std::string delay;
    std::optional<Duration> offset;  // nullopt: the latest representable moment
  } cases[] = {
      {"90s", 90s},
      {"1h 30m", 90min},
      {"soon", 0s},               // does not parse
      {"100000d", std::nullopt},  // the sum passes the latest moment
  };
  for (const Case& c : cases) {
    Service service = script_service("delayed", "exec sleep 30\n");
    service.health_check.delay = c.delay;
    auto started = start(service);
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_FALSE(started->status.health.next_check) << c.delay;
    const InstanceMarker marker = saved_marker("delayed");
    const Timestamp expected = c.offset ? marker.created_at + *c.offset : Timestamp::max();
    EXPECT_EQ(marker.health.next_check, expected) << c.delay;
  }
}

// A restart's record counts from the save that releases its program, not from when the restart
// was decided: however long the start took, the next restart waits its whole backoff.
TEST_F(StartBinaryTest, ARestartsRecordCountsFromItsSave) {
  const Timestamp decided = now_utc() - 10s;
  RestartInfo record;
  record.count = 3;
  record.consecutive_failures = 3;
  record.last_restart = decided;
  record.next_eligible = decided + 4s;
  const Timestamp before = now_utc();
  auto started = start(script_service("again", "exec sleep 30\n"), record);
  ASSERT_TRUE(started) << started.error().to_string();
  const RestartInfo saved = saved_marker("again").restart;
  EXPECT_EQ(saved.count, 3u);
  EXPECT_EQ(saved.consecutive_failures, 3u);
  ASSERT_TRUE(saved.last_restart && saved.next_eligible);
  EXPECT_GE(*saved.last_restart, before) << format_rfc3339(*saved.last_restart) << " < " << format_rfc3339(before);
  EXPECT_LE(*saved.last_restart, now_utc()) << format_rfc3339(*saved.last_restart);
  EXPECT_EQ(*saved.next_eligible - *saved.last_restart, 4s);

  // Any other start carries no record, and gets none.
  auto plain = start(script_service("plain", "exec sleep 30\n"));
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(saved_marker("plain").restart, RestartInfo{});
}

TEST_F(StartBinaryTest, PortInUseNamesItsOwnerFromTheMarkers) {
  testing::LoopbackListener holder;
  const std::uint16_t port = holder.port();
  auto marker_of = [&](const std::string& name, std::string type, std::uint16_t claimed) {
    InstanceMarker m;
    m.service_name = name;
    m.service_type = type;
    m.service_runtime_hash = "hash";
    if (type == "static") {
      m.static_info = StaticInfo{claimed, "/srv", "/", now_utc()};
    } else {
      m.process = ProcessInfo{};
      m.process->pid = 4242;
      m.process->port = claimed;
    }
    return m;
  };
  struct Case {
    std::vector<InstanceMarker> markers;
    std::string owner_text;
  } cases[] = {
      {{}, "by an unknown process"},
      {{marker_of("other", "binary", static_cast<std::uint16_t>(port + 1))}, "by an unknown process"},
      {{marker_of("other", "binary", port)}, "by service 'other'"},
      {{marker_of("web", "static", port)}, "by service 'web'"},
      {{marker_of("api", "binary", port)}, "by service 'api'"},  // the service's own earlier instance
  };
  Service service = script_service("api", "exec sleep 30\n", port);
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(data_dir() / "services")) fs::remove_all(entry.path());
    for (const InstanceMarker& m : c.markers) ASSERT_TRUE(store_->save(m));
    ASSERT_TRUE(store_->load_all_internal(false));  // a fresh cache of exactly these markers
    log::CaptureSink sink;
    auto started = start(service);
    ASSERT_FALSE(started) << c.owner_text;
    EXPECT_EQ(started.error().kind(), CorvaneError::Kind::Service);
    EXPECT_EQ(started.error().service_name(), "api");
    EXPECT_EQ(started.error().message(), "Port " + std::to_string(port) + " is already in use " + c.owner_text);
    EXPECT_FALSE(sink.contains_text("Started binary service"));
  }
}

TEST_F(StartBinaryTest, ProgramProblemsFailBeforeAnythingRuns) {
  Service none = make_service("none", binary_config(std::nullopt, std::nullopt));
  Service missing = make_service("missing", binary_config(std::nullopt, "bin/absent"));
  const fs::path absent = extracted_dir(missing) / "bin" / "absent";

  auto r = start(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CorvaneError::Kind::Service);
  EXPECT_EQ(r.error().to_string(), "Service 'none' error: Binary service has no binary specified");

  r = start(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CorvaneError::Kind::FileSystem);
  EXPECT_EQ(r.error().path(), absent);
  EXPECT_EQ(r.error().message(), "Binary '" + absent.string() + "' not found");
  EXPECT_FALSE(fs::exists(service_dir("missing")));
}

TEST_F(StartBinaryTest, ADirectoryAsProgramFailsAtTheSpawn) {
  Service service = make_service("dir", binary_config(std::nullopt, "bin"));
  fs::create_directories(extracted_dir(service) / "bin");
  auto r = start(service);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CorvaneError::Kind::Service);
  EXPECT_THAT(r.error().message(), StartsWith("Failed to spawn process: "));
  EXPECT_FALSE(fs::exists(store_->marker_path("dir")));
  EXPECT_TRUE(fs::exists(service_dir("dir") / "stdout.log"));
  EXPECT_TRUE(fs::exists(service_dir("dir") / "stderr.log"));
}

// Only a program of the unpacked tree gets execute bits: one named outside it runs as it is.
TEST_F(StartBinaryTest, ProgramOutsideTheTreeKeepsItsMode) {
  const fs::path runnable = tmp_ / "outside" / "runnable.sh";
  const fs::path plain = tmp_ / "outside" / "plain.sh";
  write_file(runnable, "#!/bin/sh\nexec sleep 30\n");
  write_file(plain, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(runnable, static_cast<fs::perms>(0744));
  fs::permissions(plain, static_cast<fs::perms>(0644));

  Service absolute = make_service("absolute", binary_config(std::nullopt, runnable.string()));
  auto started = start(absolute);
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ(saved_marker("absolute").process->binary_path, runnable);
  EXPECT_EQ(mode_of(runnable), 0744u);

  // Reached through "..": still outside, so not made executable, and the spawn refuses it.
  Service climbing = make_service("climbing", binary_config(std::nullopt, ""));
  climbing.config.binary()->binary = fs::relative(plain, extracted_dir(climbing)).string();
  auto refused = start(climbing);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), StartsWith("Failed to spawn process: "));
  EXPECT_EQ(mode_of(plain), 0644u);
}

// The service's log relay: a child of ours running the relay program.
std::optional<pid_t> relay_of_this_process() {
  const platform::LinuxProcessTable table;
  const auto entries = table.scan().value();
  for (const platform::ProcessEntry& e : entries) {
    auto exe = table.links(e.pid).executable;
    if (e.parent_pid == ::getpid() && e.alive() && exe && exe->filename() == "corvane-log-relay") {
      return e.pid;
    }
  }
  return std::nullopt;
}

TEST_F(StartBinaryTest, RelayWritesItsWarningsInTheServiceDirectoryAndAnEarlyEndIsLogged) {
  log::CaptureSink sink;
  auto started = start(script_service("api", "exec sleep 30\n"));
  ASSERT_TRUE(started) << started.error().to_string();
  const std::optional<pid_t> relay = relay_of_this_process();
  ASSERT_TRUE(relay);
  const fs::path warnings = service_dir("api") / "log-relay.log";
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/fd/2", *relay)), warnings);
  // The relay moves to "/" itself, after its exec: wait for it to get there.
  EXPECT_TRUE(eventually([&] { return fs::read_symlink(fmt::format("/proc/{}/cwd", *relay)) == "/"; }));
  EXPECT_EQ(mode_of(warnings), 0600u);

  ::kill(*relay, SIGKILL);
  EXPECT_TRUE(eventually([&] {
    return sink.contains(log::Level::Warn, kControllerTarget,
                         fmt::format("Log relay of service 'api' (PID {}) ended early (killed by "
                                     "signal 9); the service's output is no longer logged",
                                     *relay));
  }));
}

// A loopback port whose only sockets are in TIME_WAIT, left by a listener that did not set
// SO_REUSEADDR: the side that closed first keeps the port's number, and a new listener cannot
// bind it for a while even with SO_REUSEADDR. 0 when the scene cannot be built.
std::uint16_t port_in_time_wait() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (::bind(listener, generic, length) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, generic, &length) != 0) {
    ::close(listener);
    return 0;
  }
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = ::connect(client, generic, length) == 0;
  int accepted = connected ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (accepted >= 0) ::close(accepted);  // the listener's side closes first
  char byte;
  if (connected) (void)::read(client, &byte, 1);
  ::close(client);
  ::close(listener);
  const std::uint16_t port = ntohs(address.sin_port);
  const bool waiting = eventually([&] { return testing::in_time_wait(port); });
  return accepted >= 0 && waiting ? port : 0;
}

// A socket in TIME_WAIT holds no port, even where it keeps a bind off it.
TEST_F(StartBinaryTest, PortLeftInTimeWaitIsFree) {
  const std::uint16_t port = port_in_time_wait();
  ASSERT_NE(port, 0);
  Service service = script_service("after", "exec sleep 30\n", port);
  log::CaptureSink sink;
  Status free = run(controller_->check_port(service, port));
  EXPECT_TRUE(free) << free.error().to_string();
  EXPECT_TRUE(sink.contains(log::Level::Debug, kControllerTarget, fmt::format("Port {} is available", port)));
}

// A process of the service that no marker records (its marker was lost) is stopped before the
// start, so no second copy runs beside it and its port is free again; processes that merely work
// elsewhere, or do not lead their own group, are left alone.
TEST_F(StartBinaryTest, UnrecordedProcessOfTheServiceIsStoppedBeforeTheStart) {
  const std::uint16_t port = testing::free_port();
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"quiet", "exec sleep 30\n", std::nullopt},
      {"served", "exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1\n", port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service = script_service(c.name, c.body, c.port);
    auto first = start(service);
    ASSERT_TRUE(first) << first.error().to_string();
    const std::uint32_t old_pid = first->status.pid.value();
    if (c.port) {
      ASSERT_TRUE(eventually([&] { return testing::accepts_connections(*c.port); }, 30s));
    }
    // Bystanders: one in another directory, one in the service's directory but in our group.
    auto stranger = platform::spawn({.program = "/bin/sleep", .arguments = {"30"}, .working_directory = tmp_.path()});
    auto member = platform::spawn({.program = "/bin/sleep",
                                   .arguments = {"30"},
                                   .working_directory = service_dir(c.name),
                                   .new_process_group = false});
    ASSERT_TRUE(stranger && member);
    ASSERT_TRUE(store_->delete_marker(c.name));

    log::CaptureSink sink;
    auto second = start(service);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_TRUE(process_gone(old_pid));
    EXPECT_NE(second->status.pid, old_pid);
    EXPECT_TRUE(sink.contains(
        log::Level::Warn, kControllerTarget,
        fmt::format("Process {} of service '{}' is not recorded in its marker; stopping it", old_pid, c.name)));
    if (c.port) {
      EXPECT_TRUE(eventually([&] { return testing::accepts_connections(*c.port); }, 30s));
    }
    for (platform::SpawnedChild* bystander : {&*stranger, &*member}) {
      EXPECT_EQ(::kill(bystander->pid, 0), 0);
      ::kill(bystander->pid, SIGKILL);
      (void)run(platform::wait_for_exit(bystander->pid, bystander->pidfd.get()));
    }
    EXPECT_TRUE(run(controller_->stop(service, 5s)));
  }
}

// Starts that share one reading of the process table read it once, and still stop every leftover
// of their service: one that the reading shows, and one that a start made after the reading.
TEST_F(StartBinaryTest, StartsSharingAReadingStillStopTheirServicesLeftovers) {
  Service before = script_service("before", "exec sleep 30\n");
  auto left = start(before);
  ASSERT_TRUE(left) << left.error().to_string();
  ASSERT_TRUE(store_->delete_marker("before"));  // lost: its process is a leftover the reading shows
  const std::shared_ptr<SharedOwnScan> shared = controller_->share_own_scan(1h);

  // Services with nothing of their own: the first start reads the table, the next takes its word.
  for (const char* name : {"fresh-a", "fresh-b"}) {
    auto fresh = start(script_service(name, "exec sleep 30\n"), {}, shared.get());
    ASSERT_TRUE(fresh) << fresh.error().to_string();
  }
  EXPECT_EQ(shared->readings(), 1u);

  Service after = script_service("after", "exec sleep 30\n");
  auto made = start(after, {}, shared.get());
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_TRUE(store_->delete_marker("after"));  // a leftover that came to be after the reading

  for (auto [service, old] : {std::pair{&before, *left->status.pid}, std::pair{&after, *made->status.pid}}) {
    SCOPED_TRACE(service->name);
    log::CaptureSink sink;
    auto again = start(*service, {}, shared.get());
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_TRUE(eventually([pid = old] { return process_gone(pid); }));
    EXPECT_TRUE(sink.contains(
        log::Level::Warn, kControllerTarget,
        fmt::format("Process {} of service '{}' is not recorded in its marker; stopping it", old, service->name)));
  }
}

// The program runs only once its marker is saved: it finds the marker when it starts, and when
// the save fails it never runs at all.
TEST_F(StartBinaryTest, ProgramRunsOnlyAfterItsMarkerIsSaved) {
  const std::string look =
      "if [ -f instance.json ]; then echo saved > seen; else echo missing > seen; fi\n"
      "exec sleep 30\n";
  Service service = script_service("ordered", look);
  auto r = start(service);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(store_->marker_path("ordered"), service_dir("ordered") / "instance.json");
  ASSERT_TRUE(eventually([&] { return file_or_empty(service_dir("ordered") / "seen") != ""; }));
  EXPECT_EQ(read_file(service_dir("ordered") / "seen"), "saved\n");

  Service unsaved = script_service("unsaved", look);
  // A directory where the marker file belongs: the rename onto it fails (the start's own look for
  // a marker is told there is none, as there was none before the directory came).
  fs::create_directories(store_->marker_path("unsaved") / "blocker");
  log::CaptureSink sink;
  {
    MarkerOpenFault no_marker(ENOENT);
    r = start(unsaved);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CorvaneError::Kind::FileSystem);
  EXPECT_THAT(r.error().message(), StartsWith("Failed to rename to "));
  const std::uint32_t pid = logged_pid(sink, "unsaved");
  ASSERT_NE(pid, 0u);
  forget_on_exit(pid);
  EXPECT_TRUE(eventually([pid] { return process_gone(pid); }));
  EXPECT_FALSE(fs::exists(service_dir("unsaved") / "seen"));
  EXPECT_FALSE(sink.contains_text("Service 'unsaved' started successfully"));
}

// A sync of the store that waits (up to 20 s) until the file `seen_` exists and then fails.
class SyncAfterSeen {
 public:
  explicit SyncAfterSeen(fs::path seen) {
    seen_ = std::move(seen);
    set_marker_fsync(&sync);
  }
  ~SyncAfterSeen() { set_marker_fsync(nullptr); }
  SyncAfterSeen(const SyncAfterSeen&) = delete;
  SyncAfterSeen& operator=(const SyncAfterSeen&) = delete;
  // Whether a sync came while the file was missing and stayed so.
  static bool missed() { return missed_; }

 private:
  static int sync(int) {
    if (!eventually([] { return fs::exists(seen_); }, 20s)) missed_ = true;
    errno = EIO;
    return -1;
  }
  static inline fs::path seen_;
  static inline std::atomic<bool> missed_{false};
};

// The program runs once its marker is in place, without waiting for the marker's syncs: while a
// sync hangs, the program already runs; a sync that fails leaves the start a success, said in the
// log, with the marker in place.
TEST_F(StartBinaryTest, ProgramRunsBeforeItsMarkerIsSynced) {
  Service service = script_service("early", "echo ran > seen\nexec sleep 30\n");
  log::CaptureSink sink;
  std::optional<Result<ServiceInstance>> r;
  {
    SyncAfterSeen hanging(service_dir("early") / "seen");
    r = start(service);
    EXPECT_FALSE(SyncAfterSeen::missed()) << "the program did not run while the marker's sync waited";
  }
  ASSERT_TRUE(*r) << r->error().to_string();
  EXPECT_EQ(read_file(service_dir("early") / "seen"), "ran\n");
  EXPECT_TRUE(sink.contains_text("The marker of service 'early' is in place but not synced: "));
  EXPECT_TRUE(sink.contains_text("Failed to sync instance.json: "));
  auto marker = store_->load("early");
  ASSERT_TRUE(marker && *marker && (*marker)->process);
  EXPECT_EQ((*marker)->process->pid, (*r)->status.pid);
  EXPECT_TRUE(sink.contains_text("Service 'early' started successfully"));
}

}  // namespace
}  // namespace corvane
