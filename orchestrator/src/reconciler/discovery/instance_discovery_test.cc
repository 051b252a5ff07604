// discover and adopt_process over real marker files and real processes, and the clean-up of what
// discovery found dead.
#include "reconciler/discovery/instance_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconciler/discovery/discovery_fixture.h"
#include "testing/eventually.h"
#include "util/async/task.h"
#include "util/log.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::read_file;
using testing::write_file;

// The position of the first event with this message, -1 when none.
int position(const log::CaptureSink& sink, std::string_view message) {
  auto events = sink.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].message == message) return static_cast<int>(i);
  }
  return -1;
}

class DiscoverAllTest : public testing::DiscoveryFixture {
 protected:
  // A pass finds nothing and leaves no marker of `name`.
  void expect_dropped(const std::string& name) {
    auto found = discover();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_FALSE(has_marker_file(name));
  }
};

TEST_F(DiscoverAllTest, NoMarkersGivesAnEmptyMap) {
  log::CaptureSink sink;
  auto found = discover();
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_TRUE(found->empty());
  EXPECT_TRUE(sink.contains(log::Level::Info, kDiscoveryTarget, "Found 0 instance markers to verify"));
  EXPECT_TRUE(
      sink.contains(log::Level::Info, kDiscoveryTarget, "Instance discovery complete. Found 0 running instances"));
}

TEST_F(DiscoverAllTest, LiveInstanceIsAdoptedWithoutWritingOrSignalling) {
  const pid_t pid = spawn_service_process("api");
  InstanceMarker marker = binary_marker("api", pid);
  marker.health.status = HealthStatus::healthy();
  marker.health.next_check = now_utc() + 1h;  // the schedule that adoption must keep
  marker.restart.count = 2;
  save(marker);
  const std::string file_before = read_file(store_->marker_path("api"));

  log::CaptureSink sink;
  auto found = discover();
  ASSERT_TRUE(found) << found.error().to_string();
  ASSERT_EQ(found->size(), 1u);
  const ServiceInstance& api = found->at("api");
  EXPECT_EQ(api.status.state, ServiceState::Running);
  EXPECT_EQ(api.status.pid, static_cast<std::uint32_t>(pid));
  EXPECT_EQ(api.status.health.next_check, marker.health.next_check);
  EXPECT_EQ(api.status.restart.count, 2u);
  EXPECT_EQ(api.service.source, "");
  EXPECT_EQ(api.service.health_check, HealthCheckConfig::defaults());
  EXPECT_EQ(api.service.restart, RestartConfig::defaults());
  EXPECT_EQ(read_file(store_->marker_path("api")), file_before);
  EXPECT_TRUE(real_signals().empty());
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_TRUE(sink.contains(log::Level::Info, kDiscoveryTarget, "Service 'api' is still running, adopting process"));
  EXPECT_TRUE(sink.contains(log::Level::Info, kDiscoveryTarget,
                            fmt::format("Successfully adopted service 'api' (PID: Some({}), Port: None)", pid)));
  EXPECT_TRUE(
      sink.contains(log::Level::Info, kDiscoveryTarget, "Instance discovery complete. Found 1 running instances"));

  // A marker without a schedule is due at once.
  marker.health.next_check.reset();
  save(marker);
  const Timestamp before = now_utc();
  auto adopted = run(discovery_->adopt_process(marker));
  ASSERT_TRUE(adopted);
  ASSERT_TRUE(adopted->status.health.next_check);
  EXPECT_GE(*adopted->status.health.next_check, before);
  EXPECT_LE(*adopted->status.health.next_check, now_utc());
}

// Passes over an instance that stays as it is write its adoption once, not at every pass; a new
// instance of the service is written about again. The pass's own summary stays at every pass.
TEST_F(DiscoverAllTest, AnUnchangedInstanceIsWrittenAboutOnceAndANewOneAgain) {
  const auto count = [](const log::CaptureSink& sink, std::string_view message) {
    const auto events = sink.events();
    return std::ranges::count_if(events, [&](const log::Event& e) { return e.message == message; });
  };
  const pid_t first = spawn_service_process("api");
  save(binary_marker("api", first));
  log::CaptureSink sink;
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(discover());
  for (const char* line : {"Service 'api' is still running, adopting process", "Adopting service: api",
                           "Successfully adopted service: api"}) {
    EXPECT_EQ(count(sink, line), 1) << line;
  }
  EXPECT_EQ(count(sink, fmt::format("Successfully adopted service 'api' (PID: Some({}), Port: None)", first)), 1);
  // Discovery's own lines too, while their text stays the same.
  for (const char* line : {"Starting instance discovery...", "Found 1 instance markers to verify",
                           "Instance discovery complete. Found 1 running instances"}) {
    EXPECT_EQ(count(sink, line), 1) << line;
  }

  const pid_t second = spawn_service_process("api");
  save(binary_marker("api", second));
  for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(discover());
  EXPECT_EQ(count(sink, "Successfully adopted service: api"), 2);
  EXPECT_EQ(count(sink, fmt::format("Successfully adopted service 'api' (PID: Some({}), Port: None)", second)), 1);
}

TEST_F(DiscoverAllTest, DeadInstanceIsCleanedOnlyAfterEveryMarkerIsVerified) {
  save(binary_marker("a-dead", dead_pid()));
  write_file(service_dir("a-dead") / "stdout.log", "last words\n");
  save(binary_marker("b-live", spawn_service_process("b-live")));

  log::CaptureSink sink;
  auto found = discover();
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->size(), 1u);
  EXPECT_TRUE(found->contains("b-live"));
  EXPECT_FALSE(has_marker_file("a-dead"));
  EXPECT_TRUE(has_marker_file("b-live"));
  EXPECT_EQ(read_file(service_dir("a-dead") / "stdout.log"), "last words\n");  // its logs stay
  EXPECT_TRUE(real_signals().empty());

  const int gone = position(sink, "Service 'a-dead' is no longer running");
  const int adopted = position(sink, "Successfully adopted service: b-live");
  const int cleaning = position(sink, "Cleaning up dead instance marker for service: a-dead");
  const int cleaned = position(sink, "Cleaned up dead instance marker for service: a-dead");
  ASSERT_GE(gone, 0);
  ASSERT_GE(adopted, 0);
  EXPECT_GT(cleaning, adopted);
  EXPECT_GT(cleaned, cleaning);
}

// A stop (or a restart) that runs while discovery verifies: the process it ended is found dead,
// but the marker is gone or replaced once the clean-up gets the service's lock. That end was asked
// for, and is not reported as one.
TEST_F(DiscoverAllTest, AnEndThatAStopCausedIsNotReportedAsUnexpected) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "restarted meanwhile" : "stopped meanwhile");
    save(binary_marker("api", dead_pid()));
    std::optional<async::KeyedMutex::Guard> held = locks_->try_lock("api");
    ASSERT_TRUE(held);
    log::CaptureSink sink;
    auto discovering = async::spawn(runtime_.executor(), discover_and_clean());
    ASSERT_TRUE(testing::eventually([&] {
      return sink.contains(log::Level::Info, kDiscoveryTarget, "Cleaning up dead instance marker for service: api");
    }));
    if (replaced) {
      save(binary_marker("api", spawn_service_process("api")));
    } else {
      ASSERT_TRUE(store_->delete_marker("api"));
    }
    held.reset();
    auto found = run(discovering.join());
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_FALSE(sink.contains(log::Level::Warn, kDiscoveryTarget, "Service 'api' is no longer running"));
    EXPECT_EQ(has_marker_file("api"), replaced);
    if (replaced) {
      ASSERT_TRUE(store_->delete_marker("api"));
    }
  }
  // With nothing in between, the end is the process's own and is said.
  save(binary_marker("api", dead_pid()));
  log::CaptureSink sink;
  ASSERT_TRUE(discover());
  EXPECT_TRUE(sink.contains(log::Level::Warn, kDiscoveryTarget, "Service 'api' is no longer running"));
}

TEST_F(DiscoverAllTest, ReusedPidIsNeitherAdoptedNorSignalled) {
  // A stranger: not in the service's directory, not its program, started long after the record.
  const pid_t stranger = spawn_script("exec sleep 60");
  InstanceMarker marker = binary_marker("api", stranger);
  marker.process->started_at -= 1h;
  save(marker);

  log::CaptureSink sink;
  expect_dropped("api");
  EXPECT_TRUE(real_signals().empty());
  EXPECT_EQ(::kill(stranger, 0), 0);
  EXPECT_TRUE(
      sink.contains(log::Level::Warn, kDiscoveryTarget,
                    fmt::format("PID {} is held by another process than the one started for service 'api'", stranger)));
}

// A service whose program goes to its own directory in the cache, or anywhere else, and execs a
// system program shows the recorded start time (and in the cache, its working directory): it is
// adopted pass after pass, marker kept, nothing signalled, with or without a port.
TEST_F(DiscoverAllTest, AScriptThatChangesDirectoryStaysAdoptedPassAfterPass) {
  const std::string listener =
      "python3 -c 'import socket, time\n"
      "s = socket.socket(); s.bind((\"127.0.0.1\", 0)); s.listen()\n"
      "print(s.getsockname()[1], flush=True); time.sleep(60)'";
  struct Case {
    const char* name;
    std::string go;
    bool with_port;
  } cases[] = {
      {"home", "cd \"$(dirname \"$0\")\"", false},
      {"roamer", "cd /", false},
      {"home-server", "cd \"$(dirname \"$0\")\"", true},
      {"roaming-server", "cd /", true},
  };
  for (const Case& c : cases) {
    const fs::path script = cache_dir() / "services" / c.name / "0011223344556677" / "extracted" / "run.sh";
    write_file(script, "#!/bin/sh\n" + c.go + " && exec " + (c.with_port ? listener : "sleep 60") + "\n");
    fs::permissions(script, fs::perms::owner_all);
    const pid_t pid = spawn_service_process(c.name, "exec \"" + script.native() + "\"");
    std::optional<std::uint16_t> port;
    if (c.with_port) port = static_cast<std::uint16_t>(std::stoi(first_line()));
    // The exec of the system program has happened once the working directory moved.
    ASSERT_TRUE(testing::eventually([&] {
      std::error_code ec;
      return fs::read_symlink(fmt::format("/proc/{}/cwd", pid), ec) != service_dir(c.name);
    }));
    save(binary_marker(c.name, pid, port));
  }
  for (int pass = 0; pass < 3; ++pass) {
    auto found = discover();
    ASSERT_TRUE(found);
    for (const Case& c : cases) {
      EXPECT_TRUE(found->contains(c.name)) << c.name << " in pass " << pass;
      EXPECT_TRUE(has_marker_file(c.name)) << c.name;
    }
  }
  EXPECT_TRUE(real_signals().empty());
}

TEST_F(DiscoverAllTest, PidsThatAreNeverAServiceAreDeadAndNeverProbed) {
  const std::uint32_t bad[] = {
      0, 1, 2147483648u, 4294967295u, static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::getpgrp())};
  for (std::uint32_t pid : bad) {
    SCOPED_TRACE(pid);
    InstanceMarker marker = binary_marker("api", 2);
    marker.process->pid = pid;
    save(marker);
    log::CaptureSink sink;
    expect_dropped("api");
    EXPECT_TRUE(sink.contains_text(fmt::format("records PID {}, which is never a service's", pid)));
  }
  EXPECT_TRUE(env_->sent().empty());
}

TEST_F(DiscoverAllTest, RecordedPortHeldByAnotherProcessMeansDeadNotYetHeldMeansAlive) {
  auto [server, server_port] = spawn_listener("server");
  auto [wrapper, wrapped_port] = spawn_listener("wrapper", /*wrapped=*/true);
  const std::uint16_t free_port = testing::free_port();
  save(binary_marker("server", server, server_port));
  save(binary_marker("wrapper", wrapper, wrapped_port));
  save(binary_marker("idle", spawn_service_process("idle"), free_port));
  const pid_t thief = spawn_service_process("thief");
  save(binary_marker("thief", thief, server_port));

  log::CaptureSink sink;
  auto found = discover();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->contains("server"));
  EXPECT_TRUE(found->contains("wrapper"));
  // A live process of the service that does not hold its port (yet) is still the instance.
  EXPECT_TRUE(found->contains("idle"));
  EXPECT_EQ(found->size(), 3u);
  EXPECT_TRUE(has_marker_file("idle"));
  EXPECT_FALSE(has_marker_file("thief"));
  EXPECT_TRUE(real_signals().empty());
  EXPECT_TRUE(sink.contains(log::Level::Debug, kDiscoveryTarget,
                            fmt::format("Port {} is correctly owned by PID {}", server_port, server)));
  EXPECT_TRUE(sink.contains_text(fmt::format("of wrapper PID {} (wrapper service)", wrapper)));
  EXPECT_TRUE(sink.contains_text(fmt::format("Port {} is not in use yet", free_port)));
  EXPECT_TRUE(sink.contains(log::Level::Warn, kDiscoveryTarget,
                            fmt::format("Port {} is owned by different process {} (expected {} or its children)",
                                        server_port, server, thief)));
}

// A discovery reads the system's listeners once for all its port checks, and a later one that
// answers from its reading decides as the first did: the holder stays adopted, the process that
// records another's port is dead.
TEST_F(DiscoverAllTest, OneReadingOfTheListenersServesEveryPortCheckOfADiscovery) {
  auto [server, server_port] = spawn_listener("server");
  auto [wrapper, wrapped_port] = spawn_listener("wrapper", /*wrapped=*/true);
  save(binary_marker("server", server, server_port));
  save(binary_marker("wrapper", wrapper, wrapped_port));
  save(binary_marker("idle", spawn_service_process("idle"), testing::free_port()));
  for (int pass = 1; pass <= 3; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 3) save(binary_marker("thief", spawn_service_process("thief"), server_port));
    auto found = discover();
    ASSERT_TRUE(found);
    EXPECT_EQ(env_->counting_sockets().readings(), pass);
    EXPECT_TRUE(found->contains("server"));
    EXPECT_TRUE(found->contains("wrapper"));
    EXPECT_TRUE(found->contains("idle"));
    EXPECT_EQ(found->size(), 3u);
  }
  EXPECT_FALSE(has_marker_file("thief"));
}

TEST_F(DiscoverAllTest, CorruptMarkerIsRemovedAndNothingElseIsTouched) {
  write_file(service_dir("broken") / "instance.json", "{ not json");
  write_file(service_dir("broken") / "stdout.log", "kept\n");
  save(binary_marker("live", spawn_service_process("live")));

  auto found = discover();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->contains("live"));
  EXPECT_EQ(found->size(), 1u);
  EXPECT_FALSE(fs::exists(service_dir("broken") / "instance.json"));
  EXPECT_EQ(read_file(service_dir("broken") / "stdout.log"), "kept\n");
  EXPECT_TRUE(has_marker_file("live"));
  EXPECT_TRUE(real_signals().empty());
}

TEST_F(DiscoverAllTest, UnreadableServicesDirectoryFailsWithTheStoresError) {
  fs::remove_all(data_dir() / "services");
  write_file(data_dir() / "services", "not a directory");
  log::CaptureSink sink;
  auto found = discover();
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().to_string(), HasSubstr("Failed to read services directory"));
  EXPECT_FALSE(sink.contains_text("Instance discovery complete"));
}

TEST_F(DiscoverAllTest, InstanceGoneAtTheSecondVerificationIsNotAdopted) {
  auto marker = binary_marker("api", dead_pid());
  auto adopted = run(discovery_->adopt_process(marker));
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().to_string(), "Service 'api' error: Instance is no longer valid for adoption");
}

TEST_F(DiscoverAllTest, InvalidMarkerIsAVerificationError) {
  InstanceMarker marker = binary_marker("api", 2);
  marker.process.reset();
  auto verdict = run(discovery_->verify_instance(marker));
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().to_string(),
            "Manifest error: Invalid instance marker: Binary service missing process information");
}

}  // namespace
}  // namespace corvane
