/*
 * Runs the tray's menu handler through whole scenarios, with fakes in place of the service
 * manager, the health probe and the dialogs. A scenario names one menu id, one answer for its
 * dialogs and scripted manager results, then lists two logs: what was shown or called back, and
 * what the manager side was asked. check() builds the fakes, sends the id once, lets TrayActions
 * be destroyed so that its task has ended, and then compares both logs. The logs are separate, so
 * order is checked within a log but not between the two.
 */
#include "tray/tray_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "service/installer_fakes.h"
#include "startup/startup_fakes.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

using Kind = ServiceState::Kind;
using testing::ManagerScript;

// The expected lines have the form "dialog {kind} {buttons} {title}: {text}". In kStopAsk the kind
// is warning, the buttons are yes/no and the title is "Stop Service". The comparison is exact, so
// a change of wording in the handler has to be made here too.
constexpr const char* kInstallAsk =
    "dialog info yes/no Install Service: Install Corvane as a system service?\n\nThis will allow Corvane to run "
    "automatically at login and continue running even when this app is closed.";
constexpr const char* kInstalled =
    "dialog info ok Installation Complete: Corvane service installed and started successfully!\n\nThe application "
    "will now restart to switch to external service mode.";
constexpr const char* kStopAsk =
    "dialog warning yes/no Stop Service: Stop Corvane service?\n\nAll managed services will be stopped.";
constexpr const char* kUninstallAsk =
    "dialog warning yes/no Uninstall Service: Uninstall Corvane service?\n\nThis will stop and remove the service "
    "from your system.";

// One menu choice and what must follow from it. The tables below fill the fields by position, so
// reordering them changes the meaning of the rows.
struct Case {
  std::string name;
  std::string item;
  bool answer;  // every dialog's answer: Yes (and OK) or No
  // An empty script keeps ManagerScript's defaults, on which the success rows rely; a row
  // overrides just the steps that should turn out differently.
  ManagerScript script;
  // The declined install is given a result that it must not use: its empty manager list shows that
  // the probe was never asked.
  std::vector<bool> probes;
  std::vector<std::string> transcript;  // dialogs, hand-over, restart, update check, window, in order
  std::vector<std::string> manager;     // what the service manager, the probe and the pauses saw
};

class TrayActionsTest : public ::testing::Test {
 protected:
  // The install rows expect "install " followed by this file's path. The directory member is ready
  // here because members are built before the constructor's body runs.
  TrayActionsTest() { corvane::testing::write_file(dir / "corvane-daemon", "#!/bin/sh\n"); }

  // The search for the daemon's address after a start or a failed stop blocks (the real one waits
  // up to 10 s for the daemon to answer): this one is done only once every line the case expects
  // before it has been written, or after 30 s, so that a dialog that waits for it comes too late.
  static void daemon_running(const Case& c, testing::Transcript& transcript) {
    // The index of the line equals the number of lines that must precede it. For a failed stop it
    // is 3: the question, "daemon stopping" and the error dialog. For a start it is 0, so nothing
    // is waited for. If a case does not expect the line, the whole list is waited for, and the
    // extra line then fails the comparison.
    const auto place = std::find(c.transcript.begin(), c.transcript.end(), "daemon running");
    const auto before = static_cast<std::size_t>(place - c.transcript.begin());
    // The result is dropped on purpose of the comparison in check(): after a timeout the line is
    // still added, and its wrong place in the transcript fails the case.
    corvane::testing::eventually([&] { return transcript.lines().size() >= before; }, std::chrono::seconds(30));
    transcript.add("daemon running");
  }

  // Chooses `c.item` once, waits for its task, and compares what happened.
  void check(const Case& c) {
    // These objects stand outside the inner scope because the callbacks and the task use them
    // until TrayActions has been destroyed.
    testing::Transcript transcript;
    testing::Record manager;
    testing::ScriptedProbe probe(c.probes);
    testing::RecordingSink events;
    DaemonInstaller installer(testing::fake_ports(c.script, manager, probe, dir.path()));
    testing::FakeDialogs dialogs(transcript, c.answer);
    const std::thread::id window_thread = std::this_thread::get_id();
    {
      TrayActions actions({.installer = installer,
                           .dialogs = dialogs,
                           .events = events,
                           .install =
                               [&](EventSink& sink) {
                                 // Written before the installer is called, so the transcript
                                 // proves that the installation went through this callback.
                                 transcript.add("shell's road");
                                 return installer.setup_daemon_service_internal(sink);
                               },
                           .restart = [&] { transcript.add("restart"); },
                           .check_for_updates =
                               [&](bool show_dialogs) {
                                 // An update check blocks while dialogs wait and a package
                                 // downloads, so it must not run on the thread that delivered the
                                 // menu event.
                                 EXPECT_NE(std::this_thread::get_id(), window_thread);
                                 transcript.add(std::string("update check ") + (show_dialogs ? "with" : "without") +
                                                " dialogs");
                               },
                           .show_window =
                               [&] {
                                 // Showing the window is the opposite case: it has to happen on
                                 // the thread that delivered the event.
                                 EXPECT_EQ(std::this_thread::get_id(), window_thread);
                                 transcript.add("show window");
                               },
                           .daemon_stopping = [&] { transcript.add("daemon stopping"); },
                           .daemon_running = [&] { daemon_running(c, transcript); }});
      actions.handle_tray_menu_event(c.item);
    }  // waits for the task
    // Compared only after the scope has closed, since a running task could still add lines.
    EXPECT_EQ(transcript.lines(), c.transcript) << c.name;
    EXPECT_EQ(manager.entries(), c.manager) << c.name;
    // A refused question must leave no events behind; for accepted ones the events are not
    // examined here.
    if (!c.answer) {
      EXPECT_TRUE(events.events().empty()) << c.name;
    }
  }

  // The cases of one table share this directory and the daemon file in it, while check() gives
  // each case its own fakes.
  corvane::testing::TempDir dir;
};

// A fresh install goes through status, install, start, a pause and one probe, whereas a daemon
// that already runs needs just status and the probe. A failed install ends after the install call,
// with no start and no restart. Its dialog carries the prefix "Failed to install service: " twice
// before the scripted reason, and both are part of the expected text.
TEST_F(TrayActionsTest, InstallAsksRunsTheShellsRoadAndRestarts) {
  const std::string daemon = (dir / "corvane-daemon").native();
  const Case cases[] = {
      {"a fresh install",
       "install_service",
       true,
       {},
       {true},
       {kInstallAsk, "shell's road", kInstalled, "restart"},
       {"status", "install " + daemon, "start", "pause 500", "probe"}},
      {"the daemon already registered and healthy",
       "install_service",
       true,
       {.status = ServiceState{Kind::Running, std::nullopt}},
       {true},
       {kInstallAsk, "shell's road", kInstalled, "restart"},
       {"status", "probe"}},
      {"declined", "install_service", false, {}, {true}, {kInstallAsk}, {}},
      {"a failed install",
       "install_service",
       true,
       {.install = std::unexpected("no unit dir")},
       {},
       {kInstallAsk, "shell's road",
        "dialog error ok Installation Failed: Failed to install service: Failed to install service: no unit "
        "dir\n\nPlease check the logs for more details."},
       {"status", "install " + daemon}},
  };
  for (const Case& c : cases) check(c);
}

// The place of "daemon running" matters: it precedes the success dialog after a start, but follows
// the error dialog after a failed stop or uninstall, so that the user does not wait for the error.
// A failed start has no such line. During an uninstall a failed stop is tolerated if the removal
// succeeds and status no longer reports the service; if the removal fails as well, the dialog
// joins both reasons with a line break.
TEST_F(TrayActionsTest, StartStopAndUninstallReportTheirOutcome) {
  const Case cases[] = {
      {"start, without a confirmation",
       "start_service",
       true,
       {},
       {},
       {"daemon running", "dialog info ok Success: Corvane service started successfully!"},
       {"start"}},
      {"a failed start",
       "start_service",
       true,
       {.start = std::unexpected("e")},
       {},
       {"dialog error ok Start Failed: Failed to start service: Failed to start service: e"},
       {"start"}},
      {"stop",
       "stop_service",
       true,
       {},
       {},
       {kStopAsk, "daemon stopping", "dialog info ok Success: Corvane service stopped successfully!"},
       {"stop"}},
      {"a failed stop",
       "stop_service",
       true,
       {.stop = std::unexpected("e")},
       {},
       {kStopAsk, "daemon stopping", "dialog error ok Stop Failed: Failed to stop service: Failed to stop service: e",
        "daemon running"},
       {"stop"}},
      {"stop declined", "stop_service", false, {}, {}, {kStopAsk}, {}},
      {"uninstall of a daemon that does not run",
       "uninstall_service",
       true,
       {.stop = std::unexpected("inactive")},
       {},
       {kUninstallAsk, "daemon stopping", "dialog info ok Success: Corvane service uninstalled successfully!"},
       {"stop", "uninstall", "status"}},
      {"a failed uninstall",
       "uninstall_service",
       true,
       {.uninstall = std::unexpected("busy")},
       {},
       {kUninstallAsk, "daemon stopping",
        "dialog error ok Uninstall Failed: Failed to uninstall service: Failed to uninstall service: busy",
        "daemon running"},
       {"stop", "uninstall"}},
      {"stop and disable refused: the failure and both texts",
       "uninstall_service",
       true,
       {.uninstall = std::unexpected("Command failed with exit code 1: Failed to disable unit: Access denied"),
        .stop = std::unexpected("Command failed with exit code 1: Failed to stop unit: Access denied")},
       {},
       {kUninstallAsk, "daemon stopping",
        "dialog error ok Uninstall Failed: Failed to uninstall service: Failed to uninstall service: Command failed "
        "with exit code 1: Failed to disable unit: Access denied\nFailed to stop service: Command failed with exit "
        "code 1: Failed to stop unit: Access denied",
        "daemon running"},
       {"stop", "uninstall"}},
      {"an uninstall that leaves the unit registered",
       "uninstall_service",
       true,
       {.status = ServiceState{ServiceState::Kind::Running, std::nullopt}},
       {},
       {kUninstallAsk, "daemon stopping",
        "dialog error ok Uninstall Failed: Failed to uninstall service: Failed to uninstall service: the service is "
        "still registered",
        "daemon running"},
       {"stop", "uninstall", "status"}},
      {"uninstall declined", "uninstall_service", false, {}, {}, {kUninstallAsk}, {}},
  };
  for (const Case& c : cases) check(c);
}

// Ids are matched exactly, so "Start_Service" does nothing. The disabled mode line and an unknown
// id must also leave both logs empty.
TEST_F(TrayActionsTest, TheWindowTheUpdateCheckAndOtherIds) {
  const Case cases[] = {
      {"show window", "show_window", true, {}, {}, {"show window"}, {}},
      {"check for updates", "check_updates", true, {}, {}, {"update check with dialogs"}, {}},
      {"the disabled mode line", "mode_indicator", true, {}, {}, {}, {}},
      {"an unknown id", "quit", true, {}, {}, {}, {}},
      {"an id in another case", "Start_Service", true, {}, {}, {}, {}},
  };
  for (const Case& c : cases) check(c);
}

// Leaves out the optional callbacks. The window and update choices then add no line, while the
// install choice still asks its question and reports success, without the lines that the callbacks
// write in check().
TEST_F(TrayActionsTest, EmptyPortsDoNothingInTheirPlace) {
  testing::Transcript transcript;
  testing::Record manager;
  testing::ScriptedProbe probe({true});
  testing::RecordingSink events;
  DaemonInstaller installer(testing::fake_ports({}, manager, probe, dir.path()));
  testing::FakeDialogs dialogs(transcript, true);
  {
    TrayActions actions({.installer = installer, .dialogs = dialogs, .events = events});
    for (std::string_view item : {"show_window", "check_updates", "install_service"}) {
      actions.handle_tray_menu_event(item);
    }
  }
  EXPECT_EQ(transcript.lines(), (std::vector<std::string>{kInstallAsk, kInstalled}));
}

}  // namespace
}  // namespace corvane::desktop
