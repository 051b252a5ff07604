#!/usr/bin/env python3
"""The change from embedded to external mode with the real shell under a virtual display and a
session bus, and a real daemon run by the stand-in systemctl (testdata/service/fake_systemctl.sh):

1. the first start finds no daemon, takes the embedded road, and runs the services it is given;
2. the page's "setup_daemon_service" (called through the bridge, as the page calls it) hands the
   services over and installs the daemon, which adopts them and answers on 7333;
3. the shell is closed through its window (the confirmation declined once, then given); the
   services and the daemon keep running;
4. the next start takes the external road; the front end asks for and gets the daemon's address,
   and shows its services;
5. the page's "cleanup_daemon_service" leaves no unit, no daemon and no service.
Every step keeps the services' pids until the uninstall. Screenshots go to CORVANE_SMOKE_OUT.

Run inside `xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session --`. The environment names the
programs (CORVANE_SHELL, CORVANE_SHELL_FIXTURE; the daemon is found beside them as the shell finds
it). Ports 7340 and 7333 are fixed: when something else holds one the test is skipped (status 77)."""
import os
import pathlib
import signal
import subprocess
import tempfile
import time
import unittest

from shell_env import dialog_answers, shell_env, write_answer
from shell_process import (EMBEDDED_START_LINES, EXTERNAL_START_LINES, LIMIT, ArchiveServer, ShellProcess, alive, invoke,
                           kill_group, listening, main_unless_taken, request, request_close, screenshot, service_pids)

SHELL = os.environ["CORVANE_SHELL"]
FIXTURE = os.environ["CORVANE_SHELL_FIXTURE"]
OUT = pathlib.Path(os.environ["CORVANE_SMOKE_OUT"])
EMBEDDED = "http://127.0.0.1:7340"
DAEMON = "http://127.0.0.1:7333"
UNIT = "com.qvz.corvane.service"
SERVICES = ("alpha", "beta")


class ModeChangeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        self.env = shell_env(self.root)
        self.commands = self.root / "commands"
        self.commands.touch()
        self.env["CORVANE_CHECK_COMMANDS"] = str(self.commands)
        self.answer = dialog_answers(self.env, self.root)
        self.unit = self.root / "config" / "systemd" / "user" / UNIT
        self.pids = []
        self.shell = None
        self.archives = ArchiveServer(self.root / "served")
        self.source = self.archives.url

    def tearDown(self):
        if self.shell:
            self.shell.stop()
        # Whatever the test reached, no daemon and no service outlives it.
        subprocess.run(["systemctl", "--user", "stop", UNIT], env=self.env, timeout=LIMIT)
        for pid in self.pids:
            kill_group(pid)
        self.archives.close()
        self.tmp.cleanup()

    def daemon_output(self):
        log = self.root / "systemd" / (UNIT + ".log")
        return "\ndaemon:\n" + (log.read_text(errors="replace")[-4000:] if log.exists() else "(none)")

    def start(self, program):
        self.shell = ShellProcess(program, self.env)
        return self.shell

    def close(self, shell):
        """Ends the shell as the system does (SIGTERM); gives its last lines."""
        shell.proc.send_signal(signal.SIGTERM)
        self.assertEqual(shell.wait_exit(), 0, shell.output())
        return shell.out.all()

    def invoke(self, shell, command):
        """Calls `command` from the check page through the bridge; gives its outcome."""
        return invoke(shell, self.commands, command)

    def service_pids(self, base):
        return service_pids(base, SERVICES)

    def wait(self, predicate, what):
        """As the running shell waits, with the daemon's output when it fails."""
        try:
            return self.shell.wait_for(predicate, what)
        except AssertionError as e:
            self.fail(str(e) + self.daemon_output())

    def test_embedded_to_external_and_back_to_nothing_keeps_the_services_until_the_uninstall(self):
        # 1. No daemon: the embedded road, and the services it is given.
        first = self.start(FIXTURE)
        first.wait_for(lambda: len(first.out.all()) >= len(EMBEDDED_START_LINES), "the start-up's lines")
        self.assertEqual(first.out.all(), EMBEDDED_START_LINES)
        self.wait(lambda: request(EMBEDDED, "GET", "/api/orchestrator/status"), "the embedded API")
        services = {name: {"label": name, "source": self.source, "type": "binary", "binary": "run.sh",
                           "shutdown_timeout": "2s",
                           "health_check": {"method": "exec", "command": ["true"], "interval": "1h"}}
                    for name in SERVICES}
        answer = request(EMBEDDED, "POST", "/api/manifest", {"version": "v1", "services": services})
        self.assertEqual(answer and answer[0], 201, answer)
        pids = self.wait(lambda: self.service_pids(EMBEDDED), "the services running")
        self.pids.extend(pids.values())
        self.assertEqual(first.wait_for(lambda: first.reports("api_url"), "the page's address"), [{"ok": True, "value": EMBEDDED}])
        self.assertEqual(self.invoke(first, "check_service_status"),
                         {"ok": True, "value": {"installed": False, "running": False}})
        screenshot(OUT / "corvane-mode-1-embedded.png", self.env)

        # 2. The install through the bridge: the services are handed over, the daemon adopts them.
        self.assertEqual(self.invoke(first, "setup_daemon_service"), {"ok": True, "value": None},
                         first.output() + self.daemon_output())
        self.assertEqual(first.out.all()[len(EMBEDDED_START_LINES):], ["🔁 Handing the services over to the daemon"])
        events = [(e["event"], e["payload"]) for e in first.reports("service-event")
                  if e["event"] in ("service:checking", "service:installing", "service:ready")]
        self.assertEqual(events[-3:], [("service:checking", "Checking service status"),
                                       ("service:installing", "Installing service"), ("service:ready", "Service ready")])
        self.assertTrue(self.unit.exists())
        self.assertIn(" run --api-enabled --api-port 7333\n", self.unit.read_text())
        self.assertEqual(self.wait(lambda: self.service_pids(DAEMON), "the daemon's services"), pids)
        self.assertFalse(listening(7340), "the embedded API is gone with the hand-over")
        self.assertEqual(self.invoke(first, "get_api_base_url"), {"ok": True, "value": DAEMON})
        self.assertEqual(self.invoke(first, "check_service_status"),
                         {"ok": True, "value": {"installed": True, "running": True}})

        # 3. The shell is closed through its window: declined once, then confirmed; it stops nothing
        # now, as in external mode.
        for answer in ("no", "yes"):
            shown = len(first.traced("dialog shown "))
            request_close("Corvane", self.env)
            dialog = first.wait_for(lambda: first.traced("dialog shown ")[shown:], "the confirmation")[0]
            self.assertEqual(dialog, {"title": "Confirm Exit", "kind": "warning", "buttons": "yes_no",
                                      "text": "Are you sure you want to close Corvane? This will stop all running services."})
            if answer == "no":
                screenshot(OUT / "corvane-mode-confirm-exit.png", self.env)
            write_answer(self.answer, answer)
            first.wait_for(lambda: f"dialog answered {answer}" in first.traces(), "the answer taken")
        self.assertEqual(first.wait_exit(), 0, first.output())
        self.assertEqual(first.out.all()[len(EMBEDDED_START_LINES) + 1:], ["Graceful shutdown initiated: user confirmation"])
        self.assertEqual(self.service_pids(DAEMON), pids)

        # 4. The next start: the external road, and the front end on the daemon's address.
        second = self.start(SHELL)
        second.wait_for(lambda: len(second.out.all()) >= len(EXTERNAL_START_LINES), "the external road's lines")
        self.assertEqual(second.out.all(), EXTERNAL_START_LINES)
        asked = 'command {"args":{},"command":"get_api_base_url"} ok "' + DAEMON + '"'
        second.wait_for(lambda: asked in second.traces(), "the front end told the daemon's address")
        time.sleep(4)  # let the page read the daemon's services and paint them before the picture
        screenshot(OUT / "corvane-mode-2-external.png", self.env)
        self.assertFalse(listening(7340))
        self.assertEqual(self.service_pids(DAEMON), pids)
        self.assertEqual(self.close(second)[len(EXTERNAL_START_LINES):],
                         ["Received terminate signal", "Graceful shutdown initiated: system signal"])

        # 5. The uninstall through the bridge, from a shell in external mode.
        third = self.start(FIXTURE)
        third.wait_for(lambda: len(third.out.all()) >= len(EXTERNAL_START_LINES), "the external road's lines")
        self.assertEqual(third.wait_for(lambda: third.reports("api_url"), "the page's address"), [{"ok": True, "value": DAEMON}])
        daemon_pid = int((self.root / "systemd" / (UNIT + ".pid")).read_text())
        self.assertEqual(self.invoke(third, "cleanup_daemon_service"), {"ok": True, "value": None})
        self.assertFalse(self.unit.exists())
        self.wait(lambda: not alive(daemon_pid), "the daemon's end")
        self.assertFalse(listening(7333))
        for name, pid in pids.items():
            self.wait(lambda: not alive(pid), f"the end of {name}")
        self.assertEqual(self.invoke(third, "check_service_status"),
                         {"ok": True, "value": {"installed": False, "running": False}})


if __name__ == "__main__":
    main_unless_taken([7340, 7333], "the change of mode")
