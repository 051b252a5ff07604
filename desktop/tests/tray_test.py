#!/usr/bin/python3
"""The real shell's tray under a virtual display and a session bus, read and clicked over D-Bus
through a stand-in status-notifier watcher (status_notifier.py), as a desktop's panel would:

1. with no daemon registered: the embedded menu and title once the mode is detected, the icon as a
   private PNG in the runtime directory, the install's confirmation declined (nothing happens), and
   Quit, which ends the shell at once without the graceful shutdown;
2. an indicator whose library saw the watcher before its own bus (as on a busy machine, forced by
   a preloaded shim, late_bus_shim.cc): the shell makes it again, and the panel gets the menu;
3. the install confirmed: the hand-over, the install of the real daemon under the stand-in
   systemctl, "Installation Complete", and the restart into external mode, whose indicator shows
   the external menu; then Start and Uninstall from that menu, each with its dialog.

Run inside `xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session --` with Debian's python3 (for
python3-gi). The environment names the program (CORVANE_SHELL; the daemon is found beside it as the
shell finds it). Ports 7340 and 7333 are fixed: when something else holds one the test is skipped
(status 77)."""
import os
import pathlib
import stat
import subprocess
import tempfile
import time
import unittest

from shell_env import dialog_answers, shell_env
from shell_process import EMBEDDED_START_LINES, EXTERNAL_START_LINES, LIMIT, ShellProcess, listening, main_unless_taken
from status_notifier import EMBEDDED_MENU, EXTERNAL_MENU, INSTALL_ASK, ModuleWatcher, wait_for_indicator

SHELL = os.environ["CORVANE_SHELL"]
LATE_BUS_SHIM = os.environ["CORVANE_LATE_BUS_SHIM"]
UNIT = "com.qvz.corvane.service"


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        self.env = shell_env(self.root)
        self.answer = dialog_answers(self.env, self.root)
        self.unit = self.root / "config" / "systemd" / "user" / UNIT
        self.shell = None
        self.registered_before = len(WATCHER.registered())  # by the tests before this one

    def tearDown(self):
        if self.shell:
            self.shell.stop()
        subprocess.run(["systemctl", "--user", "stop", UNIT], env=self.env, timeout=LIMIT)
        self.tmp.cleanup()

    def registered(self):
        """The items this test's shell registered, in order."""
        return WATCHER.registered()[self.registered_before:]

    def indicator(self, title, menu, after=0):
        """The newest indicator of this test registered after its first `after`, once it shows
        `title` and `menu`."""
        return wait_for_indicator(WATCHER, self.registered_before + after, self.shell, title, menu)

    def dialog(self, shown_before):
        return self.shell.dialog(shown_before)

    def answer_with(self, word):
        self.shell.answer(self.answer, word)

    def start_embedded(self):
        self.shell = ShellProcess(SHELL, self.env)
        self.shell.wait_for(lambda: len(self.shell.out.all()) >= len(EMBEDDED_START_LINES), "the start-up's lines")
        self.assertEqual(self.shell.out.all(), EMBEDDED_START_LINES)
        return self.indicator("Corvane - embedded", EMBEDDED_MENU)

    def test_embedded_menu_a_declined_install_and_quit(self):
        tray = self.start_embedded()
        icon = pathlib.Path(tray.property("IconName"))
        self.assertEqual(icon, self.root / "run" / "com.qvz.corvane" / "tray-icon.png")
        self.assertEqual(stat.S_IMODE(icon.stat().st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(icon.parent.stat().st_mode), 0o700)
        self.assertEqual(icon.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")

        tray.click("Install as Service")
        self.assertEqual(self.dialog(0), INSTALL_ASK)
        self.answer_with("no")
        time.sleep(1)  # what a Yes would start (the hand-over's line) has time to show
        self.assertEqual(self.shell.out.all(), EMBEDDED_START_LINES)
        self.assertFalse(self.unit.exists())

        tray.click("Quit")
        self.assertEqual(self.shell.wait_exit(), 0, self.shell.output())
        self.assertEqual(self.shell.out.all(), EMBEDDED_START_LINES, "no graceful shutdown")

    def test_an_indicator_that_saw_the_watcher_before_its_bus_is_made_again(self):
        env = dict(self.env)
        env["LD_PRELOAD"] = LATE_BUS_SHIM
        env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + ":verify_asan_link_order=0"  # the shim comes first
        self.shell = ShellProcess(SHELL, env)
        tray = self.indicator("Corvane - embedded", EMBEDDED_MENU)
        # The first indicator never registers and is made again. On a busy machine the new one can
        # also miss its 3 s and be made again in turn, up to the shell's three times.
        remakes = self.shell.traces().count("tray indicator made again")
        self.assertGreaterEqual(remakes, 1, self.shell.output())
        self.assertLessEqual(remakes, 3, self.shell.output())
        self.assertEqual(self.shell.out.all()[:len(EMBEDDED_START_LINES)], EMBEDDED_START_LINES)
        tray.click("Quit")
        self.assertEqual(self.shell.wait_exit(), 0, self.shell.output())

    def test_install_restarts_into_external_mode_whose_menu_starts_and_uninstalls(self):
        tray = self.start_embedded()
        pid = self.shell.proc.pid
        # As a user would: the window shows its page before the tray's install is chosen.
        self.shell.wait_for(lambda: "page loaded corvane://localhost/" in self.shell.traces(), "the page loaded")
        tray.click("Install as Service")
        self.assertEqual(self.dialog(0), INSTALL_ASK)
        self.answer_with("yes")
        done = self.dialog(1)
        self.assertEqual(done, {"title": "Installation Complete", "kind": "info", "buttons": "ok",
                                "text": "Corvane service installed and started successfully!\n\nThe application "
                                        "will now restart to switch to external service mode."}, self.shell.output())
        self.assertEqual(self.shell.out.all()[len(EMBEDDED_START_LINES):],
                         ["🔁 Handing the services over to the daemon"])
        self.assertTrue(self.unit.exists())
        # The hand-over set the mode: the tray already shows the external menu while the dialog waits.
        self.indicator("Corvane - external", EXTERNAL_MENU)
        registered = len(self.registered())
        self.answer_with("ok")

        # The same process starts again, finds the daemon, and its new indicator shows the external menu.
        restarted = len(EMBEDDED_START_LINES) + 1
        self.shell.wait_for(lambda: len(self.shell.out.all()) >= restarted + len(EXTERNAL_START_LINES),
                            "the restarted shell's lines")
        self.assertEqual(self.shell.out.all()[restarted:], EXTERNAL_START_LINES)
        self.assertEqual(self.shell.proc.pid, pid)
        self.assertIsNone(self.shell.proc.poll())
        tray = self.indicator("Corvane - external", EXTERNAL_MENU, after=registered)

        shown = len(self.shell.traced("dialog shown "))
        tray.click("Start Service")  # no confirmation
        self.assertEqual(self.dialog(shown), {"title": "Success", "kind": "info", "buttons": "ok",
                                              "text": "Corvane service started successfully!"})
        self.answer_with("ok")

        tray.click("Uninstall Service")
        self.assertEqual(self.dialog(shown + 1),
                         {"title": "Uninstall Service", "kind": "warning", "buttons": "yes_no",
                          "text": "Uninstall Corvane service?\n\nThis will stop and remove the service from your "
                                  "system."})
        self.answer_with("yes")
        self.assertEqual(self.dialog(shown + 2), {"title": "Success", "kind": "info", "buttons": "ok",
                                                  "text": "Corvane service uninstalled successfully!"})
        self.answer_with("ok")
        self.assertFalse(self.unit.exists())
        self.shell.wait_for(lambda: not listening(7333), "the daemon's end")


WATCHER = ModuleWatcher()  # one watcher on the test's bus for all its shells
setUpModule, tearDownModule = WATCHER.start, WATCHER.close


if __name__ == "__main__":
    main_unless_taken([7340, 7333], "the tray")
