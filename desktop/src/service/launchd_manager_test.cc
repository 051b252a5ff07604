/*
 * Drives LaunchdManager through install, start, stop, hand-over, status and uninstall against a
 * fake launchctl whose behaviour each test scripts in shell. The checks look at the property list
 * left on disk, at the exact command lines the fake recorded, and at the state or error text that
 * comes back. Adding launchctl again replaces its script, so one test can walk an agent through
 * several answers. Recorded calls pile up until they are cleared, so one expected list can span
 * several operations.
 */
#include "service/launchd_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/fake_tools.h"

namespace corvane::desktop {
namespace {

using ::testing::ElementsAre;
using Kind = ServiceState::Kind;

// The parse result is dereferenced without a check, so the literal must stay a valid label.
ServiceLabel agent_label() { return *ServiceLabel::parse("com.qvz.corvane"); }

InstallRequest request(std::string contents) {
  return {
      .label = agent_label(), .program = "/opt/corvane/bin/corvane-daemon", .arguments = {"run"}, .contents = contents};
}

class LaunchdManagerTest : public ::testing::Test {
 protected:
  // The declaration order matters: `agents` is built from the home of `tools`, and `plist` and
  // `manager` from `agents`.
  testing::FakeTools tools;
  std::filesystem::path agents = tools.home() / "Library" / "LaunchAgents";
  std::filesystem::path plist = agents / "com.qvz.corvane.plist";
  LaunchdManager manager{agents};
};

TEST_F(LaunchdManagerTest, InstallWritesTheContentsAs0644AndLoadsThem) {
  tools.add("launchctl");
  // With this mask a file merely created as 0644 would end up 0600 (0644 & ~077).
  const mode_t old_mask = ::umask(077);  // the mode does not depend on the creation mask
  auto installed = manager.install(request("<plist/>"));
  ::umask(old_mask);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(corvane::testing::read_file(plist), "<plist/>");
  struct stat info {};
  ASSERT_EQ(::stat(plist.c_str(), &info), 0);
  // The mask 07777 drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_THAT(tools.calls(), ElementsAre("launchctl load " + plist.native()));

  // Installed again: the job is removed first, whatever that gives, then the new file is loaded.
  tools.add("launchctl", R"(if [ "$1" = remove ]; then echo "Could not find service" >&2; exit 3; fi)");
  // Without this the load of the first install would still head the list checked below.
  tools.clear_calls();
  ASSERT_TRUE(manager.install(request("<plist>2</plist>")));
  EXPECT_EQ(corvane::testing::read_file(plist), "<plist>2</plist>");
  EXPECT_THAT(tools.calls(), ElementsAre("launchctl remove com.qvz.corvane", "launchctl load " + plist.native()));
}

TEST_F(LaunchdManagerTest, AFailedClientGivesItsOutputInTheErrorText) {
  struct Case {
    std::string body, error;
  };
  // The first case shows standard error winning over standard output and losing its outer spaces;
  // the third shows that blank standard error counts as none.
  const Case cases[] = {
      {"echo '  Load failed: 5: Input/output error ' >&2; echo ignored; exit 5",
       "Command failed with exit code 5: Load failed: 5: Input/output error"},
      {"printf 'only on stdout\\n\\n'; exit 1", "Command failed with exit code 1: only on stdout"},
      {"echo '   ' >&2; exit 78", "Command failed with exit code 78: Failed to execute command with no output"},
      {"kill -KILL $$", "Command failed with exit code -1: Failed to execute command with no output"},
  };
  for (const Case& c : cases) {
    // The body does not look at its arguments, so every subcommand fails alike and install and
    // start can be held to the same text.
    tools.add("launchctl", c.body);
    auto installed = manager.install(request("x"));
    ASSERT_FALSE(installed) << c.body;
    EXPECT_EQ(installed.error(), c.error);
    auto started = manager.start(agent_label());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
  }
}

TEST_F(LaunchdManagerTest, StartStopAndStatusAddressTheLabel) {
  // Only `list` prints anything; the other subcommands match no branch and exit with 0. The PID
  // entry is what makes the state Running.
  tools.add("launchctl", R"(case "$1" in
    list) printf '{\n\t"Label" = "com.qvz.corvane";\n\t"LastExitStatus" = 0;\n\t"PID" = 4242;\n};\n' ;;
  esac)");
  ASSERT_TRUE(manager.start(agent_label()));
  ASSERT_TRUE(manager.stop(agent_label()));
  // The hand-over is a signal sent through launchctl, and it names the job by its user domain,
  // where the other operations pass the bare label.
  ASSERT_TRUE(manager.hand_over(agent_label()));
  auto state = manager.status(agent_label());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->kind, Kind::Running);
  EXPECT_THAT(tools.calls(),
              ElementsAre("launchctl start com.qvz.corvane", "launchctl stop com.qvz.corvane",
                          "launchctl kill SIGUSR1 gui/" + std::to_string(::getuid()) + "/com.qvz.corvane",
                          "launchctl list com.qvz.corvane"));

  // With no PID entry the job is registered but stopped, and the exit status is passed on in the
  // reason as printed.
  tools.add("launchctl", R"(printf '{\n\t"Label" = "com.qvz.corvane";\n\t"LastExitStatus" = 19968;\n};\n')");
  state = manager.status(agent_label());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, Kind::Stopped);
  EXPECT_EQ(state->reason, "last exit status 19968");

  // A client that fails because it does not know the label still gives a state, not an error.
  tools.add("launchctl", R"(echo 'Could not find service "com.qvz.corvane" in domain for port' >&2; exit 113)");
  state = manager.status(agent_label());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, Kind::NotInstalled);
}

TEST_F(LaunchdManagerTest, UninstallSucceedsForAnAgentThatIsNotRegistered) {
  // The removal fails, yet uninstall has to go on and delete the file.
  tools.add("launchctl", "echo 'Could not find service' >&2; exit 3");
  corvane::testing::write_file(plist, "old");
  ASSERT_TRUE(manager.uninstall(agent_label()));
  EXPECT_FALSE(std::filesystem::exists(plist));
  ASSERT_TRUE(manager.uninstall(agent_label()));  // and with no file either
  EXPECT_THAT(tools.calls(), ElementsAre("launchctl remove com.qvz.corvane", "launchctl remove com.qvz.corvane"));
}

TEST_F(LaunchdManagerTest, AClientThatCannotRunIsAnError) {
  testing::ScopedEnv path("PATH", (tools.root() / "empty").native());
  // Unlike a client that runs and reports an unknown service, one that cannot be started leaves
  // the outcome unknown, so uninstall must fail.
  auto removed = manager.uninstall(agent_label());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Process error: Cannot start 'launchctl': ENOENT: No such file or directory");
  EXPECT_FALSE(manager.status(agent_label()));
  // No contents are given. The error is about the list and not about the absent launchctl, so the
  // request is checked before the client is run.
  auto without_list = manager.install(InstallRequest{.label = agent_label(), .program = "/x"});
  ASSERT_FALSE(without_list);
  EXPECT_EQ(without_list.error(), "launchd needs the agent's property list");
}

}  // namespace
}  // namespace corvane::desktop
