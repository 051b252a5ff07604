/*
 * Drives LanIpMonitor against a real intake and Store from IntakeRig, and judges it by two
 * records: the manifests that reached the sink and the captured log events. Most tests call
 * check() directly, so that one tick's effect is seen without waiting for a schedule; one runs the
 * whole loop with a short interval, and one changes a real interface address in a network
 * namespace. Sink counts include the copy that the test's own set_manifest delivers, so 1 means no
 * re-application and 2 means one.
 */
#include "orchestrator/lan_ip_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orchestrator/intake_test_util.h"
#include "orchestrator/sqlite.h"
#include "testing/net_namespace.h"
#include "util/async/task.h"
#include "util/log.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace testing_util;

constexpr const char* kTarget = "corvane::orchestrator::lifecycle";

// Only web's env names the address, so a change of address must alter web's runtime hash and leave
// db's as it was.
const std::string kTwoServices =
    binary_service("web", R"({"API":"http://{{HostLanIp}}:8080"})") + "," + binary_service("db", R"({"X":"1"})");

// Takes the rig's own LastLanIp, the one its intake was given, so the monitor compares with the
// address the intake last seeded.
LanIpMonitor monitor_of(IntakeRig& rig, Duration interval = 1s) {
  return LanIpMonitor{interval, rig.intake, rig.lan_ip, rig.last_lan_ip, rig.runtime.blocking()};
}

// Counts exact matches of level, target and message, so that a test can prove a line was written
// once and not merely that it appeared.
std::size_t count(const log::CaptureSink& capture, log::Level level, const std::string& message) {
  return std::ranges::count_if(capture.events(), [&](const log::Event& e) {
    return e.level == level && e.target == kTarget && e.message == message;
  });
}

TEST(LanIpMonitor, AChangeReappliesTheNewestManifestAndTheSameAddressDoesNothing) {
  IntakeRig rig;
  auto monitor = monitor_of(rig);
  log::CaptureSink capture;
  // Nothing in the history: the address is recorded silently.
  rig.run(monitor.check());
  // With an empty history the address is still recorded, so the manifest set next does not look
  // like a change of address to the following check.
  EXPECT_EQ(rig.last_lan_ip->get(), "192.0.2.7");
  EXPECT_TRUE(capture.events().empty());
  // A manifest set later is not applied again while the address stays.
  ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("1", kTwoServices)))));
  capture.clear();
  rig.run(monitor.check());
  EXPECT_EQ(rig.sink->count(), 1u);
  EXPECT_TRUE(capture.events().empty());

  rig.fake_ip->set("192.0.2.8");
  rig.run(monitor.check());
  EXPECT_EQ(count(capture, log::Level::Info, "LAN IP changed: Some(\"192.0.2.7\") -> 192.0.2.8, reprocessing manifest"),
            1u);
  EXPECT_EQ(count(capture, log::Level::Info, "Manifest reprocessed successfully with new IP"), 1u);
  ASSERT_EQ(rig.sink->count(), 2u);
  // Exactly the service whose rendered definition names the address changes.
  const auto before = rig.sink->manifests()[0], after = rig.sink->manifests()[1];
  EXPECT_EQ(after->services.at("web").config.binary()->env.at("API"), "http://192.0.2.8:8080");
  EXPECT_NE(after->services.at("web").calculate_runtime_hash(), before->services.at("web").calculate_runtime_hash());
  EXPECT_EQ(after->services.at("db").calculate_runtime_hash(), before->services.at("db").calculate_runtime_hash());
}

TEST(LanIpMonitor, TheFirstCheckAfterAnApplyWithTheSameAddressDoesNotApplyTwice) {
  IntakeRig rig;
  ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("1", kTwoServices)))));
  log::CaptureSink capture;
  rig.run(monitor_of(rig).check());
  EXPECT_EQ(rig.sink->count(), 1u);
  EXPECT_TRUE(capture.events().empty());
}

TEST(LanIpMonitor, NoAddressCountsAsLoopbackOnce) {
  IntakeRig rig;
  auto monitor = monitor_of(rig);
  ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("1", kTwoServices)))));
  rig.fake_ip->set(std::nullopt);
  log::CaptureSink capture;
  rig.run(monitor.check());
  rig.run(monitor.check());
  EXPECT_EQ(count(capture, log::Level::Debug, "Failed to detect LAN IP, using 127.0.0.1"), 2u);
  EXPECT_EQ(count(capture, log::Level::Info, "LAN IP changed: Some(\"192.0.2.7\") -> 127.0.0.1, reprocessing manifest"),
            1u);
  EXPECT_EQ(rig.sink->count(), 2u);
  EXPECT_EQ(rig.sink->last()->services.at("web").config.binary()->env.at("API"), "http://127.0.0.1:8080");
}

TEST(LanIpMonitor, AFailedReapplyIsReportedOnceAndNotRetried) {
  IntakeRig rig;
  // A stored entry that no longer renders (written by an older build, say).
  {
    // The row goes straight into the kv table, past the intake, so nothing renders the unclosed
    // {{x before the monitor does and no address is seeded. The inner scope closes the statement
    // and the database before the check reads the history.
    auto db = sqlite::Database::open(rig.dir.path() / "data" / "corvane.db", 1000);
    auto stmt = db->prepare("INSERT INTO kv(key, value) VALUES ('manifest:old', ?1)");
    ASSERT_TRUE(stmt->bind_blob(1, manifest_text("old", binary_service("a", "{}", R"(["{{x"])"))).has_value());
    ASSERT_TRUE(stmt->step().has_value());
  }
  auto monitor = monitor_of(rig);
  log::CaptureSink capture;
  rig.run(monitor.check());
  rig.run(monitor.check());
  // The previous address is None because this rig never had a successful apply that could seed
  // one.
  EXPECT_EQ(count(capture, log::Level::Info, "LAN IP changed: None -> 192.0.2.7, reprocessing manifest"), 1u);
  const auto warns = std::ranges::count_if(capture.events(), [](const log::Event& e) {
    return e.level == log::Level::Warn &&
           e.message.starts_with(
               "Failed to reprocess manifest after IP change: Template error: Failed to render args[0]");
  });
  EXPECT_EQ(warns, 1);
  EXPECT_EQ(rig.sink->count(), 0u);
  // The new address is kept although the re-application failed, which is why the second check adds
  // neither an INFO nor a WARN line.
  EXPECT_EQ(rig.last_lan_ip->get(), "192.0.2.7");
}

// Records when each detection happened.
class TimedLanIp : public platform::LanIpSource {
 public:
  // Called on the blocking pool while the test thread polls times(), hence the lock and the
  // mutable members behind a const method. The address is constant, so no tick finds a change
  // after the first.
  std::optional<std::string> lan_ip() const override {
    std::lock_guard lock(mu_);
    times_.push_back(std::chrono::steady_clock::now());
    return "192.0.2.7";
  }
  std::vector<std::chrono::steady_clock::time_point> times() const {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::chrono::steady_clock::time_point> times_;
};

TEST(LanIpMonitor, TicksFollowTheScheduleFromStartAndCancellationEndsTheLoop) {
  auto timed = std::make_shared<TimedLanIp>();
  // A source passed here replaces the fake one for both the intake and the monitor; fake_ip is
  // still made but not asked.
  IntakeRig rig("192.0.2.7", timed);
  const Duration interval = 50ms;
  auto monitor = monitor_of(rig, interval);
  log::CaptureSink capture;
  // Taken before the spawn, so the loop's own start cannot be earlier and the lower bounds hold:
  // with 50 ms, times[0] is at least 50 ms after this and times[3] at least 200 ms. No upper bound
  // is checked, as a busy machine may tick late.
  const auto started = std::chrono::steady_clock::now();
  auto task =
      async::spawn(rig.runtime.executor(), [monitor](async::CancellationToken token) { return monitor.run(token); });
  // Bounds the polling only: if four detections do not come within 60 s, the size assertion below
  // fails instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (timed->times().size() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  task.abort();
  // Joined before the events are read, so the loop's two closing messages are already captured
  // when they are counted.
  rig.run(task.join());
  const auto times = timed->times();
  ASSERT_GE(times.size(), 4u);
  // Never early: the k-th check comes no sooner than k intervals after start.
  for (std::size_t k = 0; k < times.size(); ++k) EXPECT_GE(times[k] - started, interval * (k + 1)) << k;
  EXPECT_EQ(count(capture, log::Level::Info, "IP monitoring loop shutdown signal received, exiting gracefully"), 1u);
  EXPECT_EQ(count(capture, log::Level::Info, "IP monitoring loop exited cleanly"), 1u);
  const auto events = capture.events();
  EXPECT_EQ(events.back().message, "IP monitoring loop exited cleanly");
}

TEST(LanIpMonitor, FollowsARealAddressChangeInANetworkNamespace) {
  auto ns = testing::NetNamespace::create();
  if (!ns) GTEST_SKIP() << "no network namespace here: " << ns.error();
  ASSERT_EQ(ns->sh("ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up && "
                   "ip addr add 192.0.2.10/24 dev v0 && ip route add default via 192.0.2.1 dev v0"),
            0);
  // Every thread of the rig, the blocking pool's included, is made inside the namespace.
  ns->run([&] {
    // The text "unused" reaches only the fake source, which this rig does not consult.
    IntakeRig rig("unused", std::make_shared<platform::LinuxLanIp>());
    auto monitor = monitor_of(rig);
    ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("1", kTwoServices)))));
    EXPECT_EQ(rig.sink->last()->services.at("web").config.binary()->env.at("API"), "http://192.0.2.10:8080");
    rig.run(monitor.check());
    EXPECT_EQ(rig.sink->count(), 1u);

    // Flushing the address also takes away the routes that depend on it, so the default route is
    // set again; replace works whether or not one is left.
    ASSERT_EQ(ns->sh("ip addr flush dev v0 && ip addr add 192.0.2.20/24 dev v0 && "
                     "ip route replace default via 192.0.2.1 dev v0"),
              0);
    log::CaptureSink capture;
    rig.run(monitor.check());
    EXPECT_EQ(
        count(capture, log::Level::Info, "LAN IP changed: Some(\"192.0.2.10\") -> 192.0.2.20, reprocessing manifest"),
        1u);
    ASSERT_EQ(rig.sink->count(), 2u);
    EXPECT_EQ(rig.sink->last()->services.at("web").config.binary()->env.at("API"), "http://192.0.2.20:8080");
  });
}

}  // namespace
}  // namespace corvane
