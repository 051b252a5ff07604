/*
 * Checks the unit text directly and the manager through a fake systemctl, a shell script set by
 * tools.add() whose command lines are recorded and compared in order. The fixture points the
 * configuration directory at the test's own, and `unit` is the file the manager is expected to
 * write there. Tests change the script between calls to make single verbs fail, then look at the
 * returned error, the recorded calls and whether the file is still there. The last test hands
 * generated units to the real systemd-analyze, and is skipped where that cannot be run.
 */
#include "service/systemd_manager.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/fake_tools.h"
#include "service/manager_command.h"
#include "util/text.h"

namespace corvane::desktop {
namespace {

using ::testing::ElementsAre;
using Kind = ServiceState::Kind;

ServiceLabel unit_label() { return *ServiceLabel::parse("com.qvz.corvane"); }

// autostart and restart_on_failure keep their defaults, which the tests below rely on being true.
// The contents are a marker that must not show up in a unit, since systemd units are generated
// from the other fields.
InstallRequest daemon_request(std::filesystem::path program) {
  return {.label = unit_label(),
          .program = std::move(program),
          .arguments = {"run", "--api-enabled", "--api-port", "7333"},
          .contents = "<plist/>"};
}

// A stop signals the daemon alone (KillMode=process): it stops its services itself, and those it
// handed over, or left by a crash, run on for the next orchestrator instead of going with its unit.
TEST(SystemdUnit, RunsTheDaemonWithItsArgumentsAlwaysRestartedAndWantedByTheSession) {
  EXPECT_EQ(systemd_unit(daemon_request("/opt/corvane/bin/corvane-daemon")).value(),
            "[Unit]\n"
            "Description=com.qvz.corvane\n"
            "\n"
            "[Service]\n"
            "ExecStart=/opt/corvane/bin/corvane-daemon run --api-enabled --api-port 7333\n"
            "Restart=always\n"
            "KillMode=process\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
  // The space, '%' and '$' put the program in quotes, and only the '%' is doubled. The '$' stays
  // single because this is the program's name and not an argument.
  InstallRequest once = daemon_request("/home/a b/100%/$HOME/corvane-daemon");
  once.restart_on_failure = false;
  const std::string unit = systemd_unit(once).value();
  EXPECT_NE(unit.find("ExecStart=\"/home/a b/100%%/$HOME/corvane-daemon\" run --api-enabled --api-port 7333\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("Restart=no\n"), std::string::npos);
}

TEST(SystemdUnit, AWordIsQuotedAndEscapedOnlyWhereSystemdWouldReadItOtherwise) {
  // Each pair is an argument and its written form. Control bytes turn into four literal
  // characters, so a tab becomes \x09. The semicolon, the apostrophe and the UTF-8 letter need the
  // quotes but no escape, while '$' is doubled here, unlike in a program's name.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/corvane-daemon", "/usr/bin/corvane-daemon"},
      {"--api-port=7333", "--api-port=7333"},
      {"", "\"\""},
      {"/a b", "\"/a b\""},
      {"/tab\there", "\"/tab\\x09here\""},
      {"/new\nline", "\"/new\\x0aline\""},
      {"/q\"uote\\back", "\"/q\\\"uote\\\\back\""},
      {"/semi;colon", "\"/semi;colon\""},
      {"/it's", "\"/it's\""},
      {"/%h", "\"/%%h\""},
      {"/${X}", "\"/$${X}\""},
      {"/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
  };
  for (const auto& [word, written] : cases) EXPECT_EQ(systemd_word(word), written) << word;
}

class SystemdManagerTest : public ::testing::Test {
 protected:
  // Must stay declared before `unit`, whose initialiser calls it: members are initialised in the
  // order of their declaration.
  testing::FakeTools tools;
  std::filesystem::path unit = tools.config_home() / "systemd" / "user" / "com.qvz.corvane.service";
};

TEST_F(SystemdManagerTest, InstallWritesTheUnitIntoTheUserConfigurationAndEnablesIt) {
  tools.add("systemctl");
  auto manager = native_service_manager();  // XDG_CONFIG_HOME is the test's
  ASSERT_TRUE(manager) << manager.error();
  // Under this mask a file created with mode 0644 would end up as 0600, so the mode check below
  // passes only if the install sets the mode regardless of the mask. The old mask is put back
  // before the first assertion, so that a failure cannot leave it set for later tests.
  const mode_t old_mask = ::umask(077);
  auto installed = (*manager)->install(daemon_request("/opt/corvane/bin/corvane-daemon"));
  ::umask(old_mask);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(corvane::testing::read_file(unit), systemd_unit(daemon_request("/opt/corvane/bin/corvane-daemon")).value());
  struct stat info {};
  ASSERT_EQ(::stat(unit.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions with the set-id and
  // sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // No stop is expected, because the unit file did not exist before this install.
  EXPECT_THAT(tools.calls(),
              ElementsAre("systemctl --user daemon-reload", "systemctl --user enable com.qvz.corvane.service"));

  // Again: the running copy is stopped first (whatever that gives), so that the start that follows
  // runs the new unit.
  tools.add("systemctl", R"(if [ "$2" = stop ]; then exit 5; fi)");
  tools.clear_calls();
  InstallRequest manual = daemon_request("/other/corvane-daemon");
  // Without autostart the calls below end at the reload, with no enable.
  manual.autostart = false;
  ASSERT_TRUE((*manager)->install(manual));
  EXPECT_NE(corvane::testing::read_file(unit).find("ExecStart=/other/corvane-daemon run"), std::string::npos);
  EXPECT_THAT(tools.calls(),
              ElementsAre("systemctl --user stop com.qvz.corvane.service", "systemctl --user daemon-reload"));
}

TEST_F(SystemdManagerTest, TheUnitDirectoryFollowsXdgConfigHomeOnlyWhenItIsAbsolute) {
  tools.add("systemctl");
  // Has to be set before the manager is made, because the manager keeps the unit directory it was
  // constructed with. The relative value is passed over in favour of .config under the home
  // directory.
  testing::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
  auto manager = native_service_manager();
  ASSERT_TRUE(manager);
  ASSERT_TRUE((*manager)->install(daemon_request("/d")));
  EXPECT_TRUE(std::filesystem::exists(tools.home() / ".config/systemd/user/com.qvz.corvane.service"));
}

TEST_F(SystemdManagerTest, AFailingStepEndsTheInstallWithTheClientsText) {
  // The reload still succeeds, so the error can only come from the enable, the last step. Its text
  // joins the exit code with what the client wrote to standard error.
  tools.add("systemctl",
            R"(if [ "$2" = enable ]; then echo 'Failed to connect to bus: No medium found' >&2; exit 1; fi)");
  SystemdUserManager manager(unit.parent_path());
  auto installed = manager.install(daemon_request("/d"));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Command failed with exit code 1: Failed to connect to bus: No medium found");
  auto started = manager.start(unit_label());  // start and stop are not hidden either
  EXPECT_TRUE(started);
  // A client that fails without printing anything gives the fallback text instead of an empty
  // reason.
  tools.add("systemctl", "exit 4");
  started = manager.start(unit_label());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Command failed with exit code 4: Failed to execute command with no output");
}

TEST_F(SystemdManagerTest, StartStopAndStatusAddressTheUnit) {
  struct Case {
    std::string shown;
    Kind kind;
    std::optional<std::string> reason;
    std::optional<pid_t> main_pid;
  };
  // Each row is an answer of `systemctl show` with the state expected from it. The reloading row
  // changes the order of the properties and leaves out MainPID, neither of which may matter.
  // MainPID=0 and 12x both give a running unit without a process id.
  const Case cases[] = {
      {"LoadState=not-found\nActiveState=inactive\nSubState=dead\nMainPID=0\n", Kind::NotInstalled, std::nullopt,
       std::nullopt},
      {"LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=4242\n", Kind::Running, std::nullopt, 4242},
      {"ActiveState=reloading\nLoadState=loaded\nSubState=reload\n", Kind::Running, std::nullopt, std::nullopt},
      {"LoadState=loaded\nActiveState=active\nSubState=exited\nMainPID=0\n", Kind::Running, std::nullopt, std::nullopt},
      {"LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=12x\n", Kind::Running, std::nullopt,
       std::nullopt},
      {"LoadState=loaded\nActiveState=failed\nSubState=failed\n", Kind::Stopped, "failed (failed)", std::nullopt},
      {"LoadState=loaded\nActiveState=activating\nSubState=auto-restart\n", Kind::Stopped, "activating (auto-restart)",
       std::nullopt},
  };
  SystemdUserManager manager(unit.parent_path());
  for (const Case& c : cases) {
    // The answer is pasted into a single-quoted printf format, so a row must not hold an
    // apostrophe or a percent sign.
    tools.add("systemctl", "printf '" + c.shown + "'");
    auto state = manager.status(unit_label());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->kind, c.kind) << c.shown;
    EXPECT_EQ(state->reason, c.reason) << c.shown;
    EXPECT_EQ(state->main_pid, c.main_pid) << c.shown;
  }
  // The script of the last row is still in place; it prints its answer and succeeds for every
  // verb, which is enough for these four calls.
  tools.clear_calls();
  ASSERT_TRUE(manager.start(unit_label()));
  ASSERT_TRUE(manager.stop(unit_label()));
  ASSERT_TRUE(manager.hand_over(unit_label()));
  ASSERT_TRUE(manager.status(unit_label()));
  EXPECT_THAT(tools.calls(), ElementsAre("systemctl --user start com.qvz.corvane.service",
                                         "systemctl --user stop com.qvz.corvane.service",
                                         "systemctl --user kill --kill-whom=main --signal=SIGUSR1 "
                                         "com.qvz.corvane.service",
                                         "systemctl --user show --property=LoadState,ActiveState,SubState,MainPID "
                                         "com.qvz.corvane.service"));
  // A query that fails must come back as an error and not as a stopped or missing unit, since
  // uninstall() treats those differently.
  tools.add("systemctl", "echo 'Failed to connect to bus: No such file or directory' >&2; exit 1");
  auto failed = manager.status(unit_label());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Command failed with exit code 1: Failed to connect to bus: No such file or directory");
}

TEST_F(SystemdManagerTest, UninstallDisablesAndRemovesTheUnitAndSucceedsWhenThereIsNone) {
  // Only the disable fails. For show the script prints nothing and exits with 0, so status() finds
  // no ActiveState and reports Stopped, which lets the removal go ahead.
  tools.add("systemctl",
            R"(if [ "$2" = disable ]; then echo 'Unit com.qvz.corvane.service does not exist.' >&2; exit 1; fi)");
  corvane::testing::write_file(unit, "[Unit]\n");
  SystemdUserManager manager(unit.parent_path());
  ASSERT_TRUE(manager.uninstall(unit_label()));
  EXPECT_FALSE(std::filesystem::exists(unit));
  // The file is already gone this time, and the uninstall must still succeed after making the same
  // three calls.
  ASSERT_TRUE(manager.uninstall(unit_label()));
  const std::string show =
      "systemctl --user show --property=LoadState,ActiveState,SubState,MainPID com.qvz.corvane.service";
  EXPECT_THAT(
      tools.calls(),
      ElementsAre("systemctl --user disable --now com.qvz.corvane.service", show, "systemctl --user daemon-reload",
                  "systemctl --user disable --now com.qvz.corvane.service", show, "systemctl --user daemon-reload"));
}

TEST_F(SystemdManagerTest, AnUninstallWhoseDisableIsRefusedWhileTheUnitRunsFailsAndKeepsTheUnit) {
  // The disable is refused while show reports the unit active, so the uninstall has to stop before
  // the deletion and return the disable's own text.
  tools.add("systemctl", R"(case "$2" in
  disable) echo 'Failed to disable unit: Access denied' >&2; exit 1 ;;
  show) printf 'LoadState=loaded\nActiveState=active\nSubState=running\n' ;;
esac)");
  corvane::testing::write_file(unit, "[Unit]\n");
  SystemdUserManager manager(unit.parent_path());
  auto uninstalled = manager.uninstall(unit_label());
  ASSERT_FALSE(uninstalled);
  EXPECT_EQ(uninstalled.error(), "Command failed with exit code 1: Failed to disable unit: Access denied");
  EXPECT_TRUE(std::filesystem::exists(unit));

  // Now the status query fails as well. A unit whose state is unknown is treated like a running
  // one, and its file is kept.
  tools.add("systemctl", R"(case "$2" in
  disable) echo 'Failed to disable unit: Access denied' >&2; exit 1 ;;
  show) echo 'Failed to connect to bus' >&2; exit 1 ;;
esac)");
  EXPECT_FALSE(manager.uninstall(unit_label()));
  EXPECT_TRUE(std::filesystem::exists(unit));
}

// systemd's own reader of a unit: `systemd-analyze verify` loads the unit as the service manager
// would (it needs no running systemd) and fails when its program's name is refused or does not name
// an executable file. The unit is written as the install writes it, for a daemon at each odd path.
TEST_F(SystemdManagerTest, SystemdReadsTheDaemonsPathBackAndAPathItCannotNameIsRefusedBeforeAnythingIsWritten) {
  // run_manager_client reports a non-zero exit as a result, so this skips when the tool could not
  // be run, not when it returned a failure.
  if (!run_manager_client("systemd-analyze", {"--version"})) GTEST_SKIP() << "systemd-analyze is not installed";
  tools.add("systemctl");
  SystemdUserManager manager(unit.parent_path());
  // Returns an empty string when systemd-analyze accepts the unit and its output otherwise, so a
  // failed comparison shows the complaint. EXPECT is used with an explicit return because ASSERT
  // returns void, which a lambda returning a string cannot do.
  const auto verify = [&](const std::string& contents) {
    // The .service suffix is needed: systemd takes a unit's type from its file name.
    const auto checked = tools.root() / "checked.service";
    corvane::testing::write_file(checked, contents);
    auto run = run_manager_client("systemd-analyze", {"verify", "--man=no", checked.native()});
    EXPECT_TRUE(run) << run.error();
    if (!run) return std::string("not run");
    return run->status.success() ? std::string() : run->standard_error + run->standard_output;
  };
  const auto daemons = tools.root() / "daemons";
  // Each name becomes a directory in the daemon's path. "100%%h" shows that percent signs already
  // doubled are doubled again, to "100%%%%h", and the names with '$' must come through with theirs
  // single.
  for (const std::string name :
       {"plain", "a b", "100%", "100%%h", "$HOME", "${X}$$", "semi;colon", "caf\xc3\xa9", " lead"}) {
    const auto daemon = daemons / name / "corvane-daemon";
    // The program has to exist and be executable, or the verification would fail for a reason
    // other than its quoting.
    corvane::testing::write_file(daemon, "#!/bin/sh\n");
    ::chmod(daemon.c_str(), 0755);
    tools.clear_calls();
    // With the previous unit gone, what is read back below can only come from this install.
    std::filesystem::remove(unit);
    auto installed = manager.install(daemon_request(daemon));
    ASSERT_TRUE(installed) << name << ": " << installed.error();
    EXPECT_EQ(verify(corvane::testing::read_file(unit)), "") << name;
  }

  // systemd refuses these as a program's name however they are quoted: the install refuses them
  // with its text and writes and runs nothing. (The refusal is systemd's: the best quoting of each,
  // given to systemd-analyze, fails too.)
  struct Refused {
    std::string name;
    std::string why;
  };
  // "bad\xff" gets past the check for quotes and control bytes, as 0xFF is neither, and is caught
  // by the UTF-8 check after it.
  const Refused refused[] = {
      {"it's", "holds a quote, a backslash or a control character"},
      {"say \"hi\"", "holds a quote, a backslash or a control character"},
      {"back\\slash", "holds a quote, a backslash or a control character"},
      {"new\nline", "holds a quote, a backslash or a control character"},
      {"tab\there", "holds a quote, a backslash or a control character"},
      {"del\x7f", "holds a quote, a backslash or a control character"},
      {"bad\xff", "is not valid UTF-8"},
  };
  for (const Refused& r : refused) {
    const auto daemon = daemons / r.name / "corvane-daemon";
    corvane::testing::write_file(daemon, "#!/bin/sh\n");
    ::chmod(daemon.c_str(), 0755);
    tools.clear_calls();
    // A unit left over from the accepted names would make the check for a missing file fail.
    std::filesystem::remove(unit);
    auto installed = manager.install(daemon_request(daemon));
    ASSERT_FALSE(installed) << r.name;
    // The expected text escapes the path without clipping it, so it matches only while the test's
    // directory is short enough for the whole path to be quoted.
    EXPECT_EQ(installed.error(),
              "systemd cannot run a program whose path " + r.why + ": " + escape_control_bytes(daemon.native()));
    EXPECT_FALSE(std::filesystem::exists(unit)) << r.name;
    EXPECT_THAT(tools.calls(), ElementsAre()) << r.name;
    EXPECT_NE(verify("[Service]\nExecStart=" + systemd_word(daemon.native()) + " run\n"), "") << r.name;
  }
  // The refusal carries the path as it was given, not one resolved against the working directory.
  auto relative = manager.install(daemon_request("bin/corvane-daemon"));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "systemd cannot run a program whose path is not absolute: bin/corvane-daemon");
  const std::string long_name(300, 'x');
  // The newline at the end is what gets this path refused. It is 503 bytes long (1 + 200 + 1 + 300
  // + 1), so an error below 300 shows that the path was clipped.
  auto clipped_path = systemd_program("/" + long_name.substr(0, 200) + "/" + long_name + "\n");
  ASSERT_FALSE(clipped_path);
  EXPECT_LT(clipped_path.error().size(), 300u);
}

}  // namespace
}  // namespace corvane::desktop
