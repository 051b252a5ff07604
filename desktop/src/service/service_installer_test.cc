/*
 * Runs DaemonInstaller against fakes: a manager and a probe that answer from a script, a record of
 * the calls made and a sink for the events. Only the daemon's candidate files are real, placed in
 * a temporary directory. A road test builds ports from a script, runs one operation and compares
 * the error text, the events and the exact order of calls, so a changed order fails even when the
 * outcome is the same. The last two tests check the candidate paths and the label parser without
 * fakes.
 */
#include "service/service_installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "service/agent_plist.h"
#include "service/installer_fakes.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Kind = ServiceState::Kind;

// `what` `n` times.
std::vector<std::string> repeat(int n, std::vector<std::string> what) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), what.begin(), what.end());
  return out;
}
// Joins the parts in order, so that an expected record can mix single calls with the blocks
// repeat() makes.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One round of the health wait, as the fakes record it: the pause of kHealthPause (500 ms) comes
// before its probe. The road's first probe, right after the status query, has no pause and is
// therefore written as a bare "probe".
const std::vector<std::string> kProbeStep = {"pause 500", "probe"};

// gtest builds a new fixture for each test, so the directory, record and events start empty there.
// The cases of one table share the fixture, so the tables that compare whole records use a local
// Record per case.
class InstallRoadTest : public ::testing::Test {
 protected:
  // `second` passes through base / "..", which the system resolves only while base exists, so base
  // is made even for cases that place nothing in it.
  InstallRoadTest() { std::filesystem::create_directories(base); }
  // The content is never run, since the manager is a fake; the road only asks whether the file
  // exists.
  void place(const std::filesystem::path& daemon) { corvane::testing::write_file(daemon, "#!/bin/true\n"); }

  corvane::testing::TempDir dir;
  // These paths are built from the members above them, so the declaration order must stay: dir,
  // base, then the two candidates.
  std::filesystem::path base = dir / "desktop";
  std::filesystem::path first = base / "corvane-daemon";
  std::filesystem::path second = base / ".." / "bin" / "corvane-daemon";
  testing::Record record;
  testing::RecordingSink events;
};

// Each case is a state the road may find: what the manager answers, what the probes answer and
// which candidates exist. Script fields left out mean a service that is not registered and
// operations that succeed.
TEST_F(InstallRoadTest, EachStartingPointTakesItsRoad) {
  struct Case {
    std::string name;
    testing::ManagerScript script;
    // Used up one answer per probe, the road's first probe included; once the list runs out the
    // daemon stays silent, so {} means it never answers.
    std::vector<bool> probes;
    bool first_exists, second_exists;
    std::vector<std::string> want_events;
    std::vector<std::string> want_record;
    std::string want_error;  // empty: success
  };
  const ServiceState running{Kind::Running, std::nullopt}, stopped{Kind::Stopped, "inactive (dead)"};
  const std::string installing = "service:installing Installing service";
  const std::string checking = "service:checking Checking service status";
  // 21 silent answers cover the first probe and the 20 of the wait after the plain start. The
  // 22nd, the first probe after the reinstall, succeeds, hence the single kProbeStep that ends
  // that case's record.
  std::vector<bool> silent_then_up(21, false);
  silent_then_up.push_back(true);
  // The first probe is sent only when the status query finds the service registered. In the case
  // of the failed query, {true} is therefore used by the wait after the install. A refused start
  // skips its wait and goes straight to the reinstall, where the same script refuses the second
  // start and ends the road.
  const Case cases[] = {
      {"registered and answering: nothing is touched",
       {.status = running},
       {true},
       true,
       false,
       {checking, "service:ready Service already running"},
       {"status", "probe"},
       ""},
      {"registered and silent: started, answers at the second probe",
       {.status = stopped},
       {false, false, true},
       true,
       false,
       {checking, "service:ready Service started"},
       concat({{"status", "probe", "start"}, repeat(2, kProbeStep)}),
       ""},
      {"registered but never answers: reinstalled, answers after the fresh start",
       {.status = running},
       silent_then_up,
       true,
       false,
       {checking, "service:installing Reinstalling service", installing, "service:ready Service ready"},
       concat(
           {{"status", "probe", "start"}, repeat(20, kProbeStep), {"install " + first.native(), "start"}, kProbeStep}),
       ""},
      {"reinstalled and still silent",
       {.status = running},
       {},
       true,
       false,
       {checking, "service:installing Reinstalling service", installing},
       concat({{"status", "probe", "start"},
               repeat(20, kProbeStep),
               {"install " + first.native(), "start"},
               repeat(20, kProbeStep)}),
       "Service failed to become healthy within 10 seconds"},
      {"registered, start refused: reinstalled",
       {.status = stopped, .start = std::unexpected("exit 1")},
       {false},
       true,
       false,
       {checking, "service:installing Reinstalling service", installing},
       {"status", "probe", "start", "install " + first.native(), "start"},
       "Failed to start service: exit 1"},
      {"status query fails: straight to the install",
       {.status = std::unexpected("no bus")},
       {true},
       true,
       false,
       {checking, installing, "service:ready Service ready"},
       concat({{"status", "install " + first.native(), "start"}, kProbeStep}),
       ""},
      {"not registered, only the second candidate",
       {},
       {false, true},
       false,
       true,
       {checking, installing, "service:ready Service ready"},
       concat({{"status", "install " + second.native(), "start"}, repeat(2, kProbeStep)}),
       ""},
      {"both candidates: the first",
       {},
       {true},
       true,
       true,
       {checking, installing, "service:ready Service ready"},
       concat({{"status", "install " + first.native(), "start"}, kProbeStep}),
       ""},
      {"neither candidate",
       {},
       {},
       false,
       false,
       {checking, installing},
       {"status"},
       "Binary not found at:\n  " + first.native() + "\n  " + second.native()},
      {"install refused",
       {.install = std::unexpected("Cannot write x")},
       {},
       true,
       false,
       {checking, installing},
       {"status", "install " + first.native()},
       "Failed to install service: Cannot write x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so a candidate left by the case before would change which
    // daemon is found. remove() only returns false for a missing file, so the first case passes
    // here too.
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    if (c.first_exists) place(first);
    if (c.second_exists) place(second);
    testing::Record seen;
    testing::RecordingSink sink;
    testing::ScriptedProbe probe(c.probes);
    DaemonInstaller installer(testing::fake_ports(c.script, seen, probe, base));
    auto outcome = installer.setup_daemon_service_internal(sink);
    // Success is turned into the empty string, so one comparison checks both outcomes and prints
    // the unexpected error when they differ.
    EXPECT_EQ(outcome ? std::string() : outcome.error(), c.want_error);
    EXPECT_THAT(sink.events(), ElementsAreArray(c.want_events));
    EXPECT_THAT(seen.entries(), ElementsAreArray(c.want_record));
  }
}

// A failing base ends the road at the search for the daemon. A failing manager does not end it at
// the status query, because a failed query counts as not registered; the error comes from the
// install.
TEST_F(InstallRoadTest, TheRoadEndsWithoutABaseDirectoryOrAServiceManager) {
  testing::ScriptedProbe probe;
  InstallerPorts ports = testing::fake_ports({}, record, probe, base);
  ports.daemon_base = []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected("cannot read /proc/self/exe");
  };
  auto outcome = DaemonInstaller(ports).setup_daemon_service_internal(events);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Failed to get resource dir: cannot read /proc/self/exe");

  // Needed to reach the install: without a candidate the road would end with "Binary not found
  // at:" before it asked for a manager again.
  place(first);
  ports = testing::fake_ports({}, record, probe, base);
  ports.service_manager = []() -> std::expected<std::unique_ptr<ServiceManager>, std::string> {
    return std::unexpected("no home directory");
  };
  DaemonInstaller without_manager(ports);
  outcome = without_manager.setup_daemon_service_internal(events);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Failed to detect service manager: no home directory");
  // Without a manager the text stands alone, not led by "Failed to stop service"; that lead is for
  // errors of the operation itself.
  EXPECT_EQ(without_manager.stop_daemon_service().error(), "Failed to detect service manager: no home directory");
  EXPECT_EQ(without_manager.is_service_installed().error(), "Failed to detect service manager: no home directory");
}

TEST_F(InstallRoadTest, TheInstallRequestCarriesTheFilledPropertyListAndTheDaemonArguments) {
  testing::ScriptedProbe probe;
  DaemonInstaller installer(testing::fake_ports({}, record, probe, base));
  // The '&' has to be escaped in XML, so this path shows that the program stays raw while the
  // property list is built by agent_plist. Nothing is placed at the path: finding the file is the
  // road's work, not this method's.
  ASSERT_TRUE(installer.install_daemon_service("/opt/a&b/corvane-daemon"));
  const auto requests = record.requests();
  // Stops the test here when no request was recorded, since requests[0] below would then be out of
  // range.
  ASSERT_EQ(requests.size(), 1u);
  const InstallRequest& r = requests[0];
  EXPECT_EQ(r.label.qualified(), "com.qvz.corvane");
  EXPECT_EQ(r.program, "/opt/a&b/corvane-daemon");
  EXPECT_THAT(r.arguments, ElementsAre("run", "--api-enabled", "--api-port", "7333"));
  EXPECT_EQ(r.contents, agent_plist("/opt/a&b/corvane-daemon"));
  EXPECT_TRUE(r.autostart);
  EXPECT_TRUE(r.restart_on_failure);
}

TEST_F(InstallRoadTest, OperationsLeadTheManagersErrorWithTheirOwnText) {
  testing::ScriptedProbe probe;
  // Each operation fails with a letter of its own, so an installer method that called the wrong
  // manager operation would show the wrong letter.
  const testing::ManagerScript failing{.status = std::unexpected("s"),
                                       .install = std::unexpected("i"),
                                       .uninstall = std::unexpected("u"),
                                       .start = std::unexpected("a"),
                                       .stop = std::unexpected("o")};
  DaemonInstaller installer(testing::fake_ports(failing, record, probe, base));
  EXPECT_EQ(installer.install_daemon_service("/d").error(), "Failed to install service: i");
  EXPECT_EQ(installer.uninstall_daemon_service().error(), "Failed to uninstall service: u");
  EXPECT_EQ(installer.start_daemon_service().error(), "Failed to start service: a");
  EXPECT_EQ(installer.stop_daemon_service().error(), "Failed to stop service: o");
  EXPECT_EQ(installer.is_service_installed().error(), "Failed to check service status: s");

  for (Kind kind : {Kind::NotInstalled, Kind::Running, Kind::Stopped}) {
    DaemonInstaller asked(testing::fake_ports({.status = ServiceState{kind, std::nullopt}}, record, probe, base));
    // Comparing an expected with a bool is true only when it holds that value, so an error fails
    // the check as well. A stopped service still counts as installed.
    EXPECT_EQ(asked.is_service_installed(), kind != Kind::NotInstalled);
  }
}

TEST_F(InstallRoadTest, TheWaitProbesTwentyTimesEachAfterAPause) {
  struct Case {
    std::vector<bool> probes;
    int want_probes;
    bool want_success;
  };
  // The second script ends after 19 silent answers and the twentieth probe is silent too, so it
  // gives up at the same count as the empty one. 20 rounds of 500 ms make the 10 seconds of the
  // error text.
  const Case cases[] = {{{true}, 1, true}, {std::vector<bool>(19, false), 20, false}, {{}, 20, false}};
  for (const Case& c : cases) {
    testing::Record seen;
    testing::ScriptedProbe probe(c.probes);
    DaemonInstaller installer(testing::fake_ports({}, seen, probe, base));
    // The wait takes a null sink and then reports nothing; the call after the loop passes a real
    // one and expects a single event, not one per probe.
    auto waited = installer.wait_for_daemon_healthy(nullptr);
    EXPECT_EQ(seen.entries(), repeat(c.want_probes, kProbeStep));
    EXPECT_EQ(waited.has_value(), c.want_success);
    // error() may be read only when the expected holds no value.
    if (!waited) {
      EXPECT_EQ(waited.error(), "Service failed to become healthy within 10 seconds");
    }
  }
  // The twentieth probe still counts.
  std::vector<bool> last(19, false);
  last.push_back(true);
  testing::ScriptedProbe probe(last);
  DaemonInstaller installer(testing::fake_ports({}, record, probe, base));
  EXPECT_TRUE(installer.wait_for_daemon_healthy(&events));
  EXPECT_THAT(events.events(), ElementsAre("service:health_check Waiting for service to become healthy"));
}

// Only the unit's own process makes the unit healthy: an answer from another listener, even one of
// our user, is waited past. By default the manager's main process decides, with its group.
TEST_F(InstallRoadTest, TheWaitCountsOnlyTheUnitsOwnListener) {
  // All twenty probes answer, so only the refusing unit_process can make this wait fail.
  testing::ScriptedProbe probe(std::vector<bool>(20, true));
  InstallerPorts ports = testing::fake_ports({}, record, probe, base);
  ports.unit_process = [](pid_t) { return false; };
  auto waited = DaemonInstaller(ports).wait_for_daemon_healthy(nullptr);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "Service failed to become healthy within 10 seconds");

  // The test process plays the listener. Naming its group's leader as the main process makes it a
  // member of the unit's group, while pid 1 stands for a process outside that group.
  const pid_t group = ::getpgid(0);
  struct Case {
    std::string name;
    ServiceState state;
    pid_t listener;
    bool want;
  };
  const Case cases[] = {
      {"the main process", {Kind::Running, std::nullopt, ::getpid()}, ::getpid(), true},
      {"a member of the main process's group", {Kind::Running, std::nullopt, group}, ::getpid(), true},
      {"another process", {Kind::Running, std::nullopt, group}, 1, false},
      {"a stopped unit", {Kind::Stopped, "inactive (dead)", std::nullopt}, ::getpid(), false},
      {"a manager that tells no main process", {Kind::Running, std::nullopt, std::nullopt}, ::getpid(), true},
  };
  for (const Case& c : cases) {
    InstallerPorts defaults = testing::fake_ports({.status = c.state}, record, probe, base);
    // Emptying the port makes the installer put in its default, which asks the scripted manager
    // for its status; that default is what these cases test.
    defaults.unit_process = nullptr;
    // The listener is Ours in each case, so the answer depends on the unit check alone.
    defaults.listener = [&c] { return PortListener{PortListener::Kind::Ours, 7333, "", c.listener}; };
    EXPECT_EQ(DaemonInstaller(defaults).listener_is_units(), c.want) << c.name;
  }
  // Here another user's program holds the port: being the unit's process is not enough, the
  // listener must also be our user's.
  InstallerPorts foreign = testing::fake_ports({}, record, probe, base);
  foreign.listener = [] {
    return PortListener{PortListener::Kind::Other, 7333, "another user's program (uid 65534)", 1};
  };
  EXPECT_FALSE(DaemonInstaller(foreign).listener_is_units());
}

// The ".." stays in the second path: path comparison is by text, so a normalised
// "/work/build/bin/corvane-daemon" would not be equal.
TEST(DaemonCandidates, BesideTheShellThenTheBuildTreesBinDirectory) {
  const auto candidates = daemon_candidates("/work/build/desktop");
  EXPECT_EQ(candidates[0], "/work/build/desktop/corvane-daemon");
  EXPECT_EQ(candidates[1], "/work/build/desktop/../bin/corvane-daemon");
}

TEST(ServiceLabelParse, ThreeDotSeparatedPartsOfPlainCharacters) {
  EXPECT_TRUE(ServiceLabel::parse("com.qvz.corvane"));
  EXPECT_EQ(ServiceLabel::parse("com.qvz").error(), "label 'com.qvz' must have three dot-separated parts");
  // The empty middle still counts as a part, so this label passes the count of three and is
  // refused for its characters instead.
  EXPECT_EQ(ServiceLabel::parse("com..corvane").error(),
            "label 'com..corvane' may hold only letters, digits, '-' and '_' between its dots");
  EXPECT_FALSE(ServiceLabel::parse("com.q/z.corvane"));
  EXPECT_FALSE(ServiceLabel::parse("com.qvz.corvane.x"));
}

}  // namespace
}  // namespace corvane::desktop
