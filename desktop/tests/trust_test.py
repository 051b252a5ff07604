#!/usr/bin/python3
"""The shell's trust in the program on an API port, held over time, with the real shell (its check
page polling the API at the address the shell gives it, as the front end does) under a virtual
display and a session bus, its tray clicked over D-Bus, and a real daemon run by the stand-in
systemctl:

1. Install as Service while something already listens on 7333 (a daemon of our user on another
   data directory, then another user's program): refused before the hand-over, the holder named,
   the services kept with the same pids;
2. the daemon stopped from the tray in external mode, then another user's program on 7333: the page
   is told the address is gone and sends that program nothing;
3. another user's program that takes 7340 while the services are handed over, and an install that
   then fails: the page sends it nothing, and the take-back says why it has no API.
Screenshots of the dialogs go to CORVANE_SMOKE_OUT.

Run inside `xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session --` with Debian's python3 (for
python3-gi), as root (another user's program is run through setpriv). The environment names the
programs (CORVANE_SHELL_FIXTURE; the daemon is found beside it as the shell finds it). Ports 7340
and 7333 are fixed: when something else holds one the test is skipped (status 77)."""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from shell_env import FAKE_SYSTEMCTL, dialog_answers, shell_env
from shell_process import (EMBEDDED_START_LINES, EXTERNAL_START_LINES, LIMIT, SKIP, ArchiveServer, ShellProcess, kill_group,
                           listening, main_unless_taken, request, screenshot, service_pids)
from status_notifier import EMBEDDED_MENU, EXTERNAL_MENU, INSTALL_ASK, ModuleWatcher, wait_for_indicator

FIXTURE = os.environ["CORVANE_SHELL_FIXTURE"]
DAEMON = pathlib.Path(FIXTURE).resolve().parent.parent / "bin" / "corvane-daemon"
OUT = pathlib.Path(os.environ["CORVANE_SMOKE_OUT"])
EMBEDDED = "http://127.0.0.1:7340"
UNIT = "com.qvz.corvane.service"
SERVICES = ("alpha", "beta")
HOLDER_SOURCE = (pathlib.Path(__file__).with_name("foreign_holder.py")).read_text()
NOBODY = 65534


class ForeignHolder:
    """foreign_holder.py run as uid 65534 on `port`: it takes the port as soon as it is free."""

    def __init__(self, port):
        self.dir = pathlib.Path(tempfile.mkdtemp())
        os.chmod(self.dir, 0o777)
        self.proc = subprocess.Popen(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                      sys.executable, "-c", HOLDER_SOURCE, str(port), str(self.dir)])

    def bound(self):
        return (self.dir / "bound").exists()

    def requests(self):
        path = self.dir / "requests"
        return path.read_text().splitlines() if path.exists() else []

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class TrustTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        self.env = shell_env(self.root)
        self.env["CORVANE_CHECK_POLL"] = "1"
        self.answer = dialog_answers(self.env, self.root)
        self.unit = self.root / "config" / "systemd" / "user" / UNIT
        self.shell = None
        self.others = []  # processes to end: holders and other daemons
        self.pids = []
        self.archives = ArchiveServer(self.root / "served")
        self.registered_before = len(WATCHER.registered())

    def tearDown(self):
        if self.shell:
            self.shell.stop()
        subprocess.run(["systemctl", "--user", "stop", UNIT], env=self.env, timeout=LIMIT)
        for other in self.others:
            other.close()
        for pid in self.pids:
            kill_group(pid)
        self.archives.close()
        self.tmp.cleanup()

    def start_embedded(self):
        self.shell = ShellProcess(FIXTURE, self.env)
        self.shell.wait_for(lambda: len(self.shell.out.all()) >= len(EMBEDDED_START_LINES), "the start-up's lines")
        self.assertEqual(self.shell.out.all(), EMBEDDED_START_LINES)
        return wait_for_indicator(WATCHER, self.registered_before, self.shell, "Corvane - embedded", EMBEDDED_MENU)

    def run_services(self):
        """Two sleepers under the embedded orchestrator; their pids."""
        services = {name: {"label": name, "source": self.archives.url, "type": "binary", "binary": "run.sh",
                           "shutdown_timeout": "2s",
                           "health_check": {"method": "exec", "command": ["true"], "interval": "1h"}}
                    for name in SERVICES}
        self.shell.wait_for(lambda: request(EMBEDDED, "GET", "/api/orchestrator/status"), "the embedded API")
        answer = request(EMBEDDED, "POST", "/api/manifest", {"version": "v1", "services": services})
        self.assertEqual(answer and answer[0], 201, answer)
        pids = self.shell.wait_for(lambda: service_pids(EMBEDDED, SERVICES), "the services running")
        self.pids.extend(pids.values())
        return pids

    def install(self, tray):
        """Install as Service, confirmed; the dialog that ends it (its screenshot taken by the caller)."""
        shown = len(self.shell.traced("dialog shown "))
        tray.click("Install as Service")
        self.assertEqual(self.shell.dialog(shown), INSTALL_ASK)
        self.shell.answer(self.answer, "yes")
        return self.shell.dialog(shown + 1)

    def foreign(self, port):
        holder = ForeignHolder(port)
        self.others.append(holder)
        return holder

    def other_daemon(self):
        """A daemon of our user on a data directory of its own, answering on 7333."""
        env = dict(self.env)
        for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"):
            env[name] = str(self.root / ("other-" + name.lower()))
            os.makedirs(env[name], exist_ok=True)
        proc = subprocess.Popen([str(DAEMON), "run", "--api-enabled", "--api-port", "7333"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        class Other:
            def close(self):
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

        self.others.append(Other())
        self.shell.wait_for(lambda: request("http://127.0.0.1:7333", "GET", "/api/orchestrator/status"),
                            "the other daemon answering")
        return proc

    def page_addresses(self):
        return [r["address"] for r in self.shell.reports("address-changed")]

    def test_install_is_refused_while_anything_listens_on_the_daemons_port(self):
        tray = self.start_embedded()
        pids = self.run_services()
        for name in ("same-user", "foreign"):
            with self.subTest(name):
                if name == "same-user":
                    proc = self.other_daemon()
                    named = f"pid {proc.pid} ({DAEMON.resolve()}"
                else:
                    proc = self.foreign(7333).proc
                    named = f"another user's program (uid {NOBODY}, pid {proc.pid} ("
                self.shell.wait_for(lambda: listening(7333), "the holder listening")
                failed = self.install(tray)
                screenshot(OUT / f"corvane-trust-install-refused-{name}.png", self.env)
                self.assertEqual((failed["title"], failed["kind"]), ("Installation Failed", "error"))
                self.assertTrue(failed["text"].startswith("Failed to install service: Port 7333 is held by " + named),
                                failed["text"])
                self.assertIn("; the daemon needs that port for its API\n\nPlease check the logs", failed["text"])
                self.shell.answer(self.answer, "ok")
                self.assertEqual(self.shell.out.all(), EMBEDDED_START_LINES, "no hand-over")
                self.assertFalse(self.unit.exists())
                self.assertEqual(service_pids(EMBEDDED, SERVICES), pids)
                self.others.pop().close()
                self.shell.wait_for(lambda: not listening(7333), "the holder gone")

    def test_a_daemon_stopped_from_the_tray_leaves_the_page_nothing_to_send_to_its_port(self):
        tray = self.start_embedded()
        done = self.install(tray)
        self.assertEqual(done["title"], "Installation Complete", self.shell.output())
        registered = len(WATCHER.registered()) - self.registered_before
        self.shell.answer(self.answer, "ok")
        restarted = len(EMBEDDED_START_LINES) + 1
        self.shell.wait_for(lambda: len(self.shell.out.all()) >= restarted + len(EXTERNAL_START_LINES),
                            "the restarted shell's lines")
        self.assertEqual(self.shell.out.all()[restarted:], EXTERNAL_START_LINES)
        tray = wait_for_indicator(WATCHER, self.registered_before + registered, self.shell, "Corvane - external",
                                  EXTERNAL_MENU)
        asked = 'command {"args":{},"command":"get_api_base_url"} ok "http://127.0.0.1:7333"'
        self.shell.wait_for(lambda: asked in self.shell.traces(), "the page told the daemon's address")

        shown = len(self.shell.traced("dialog shown "))
        tray.click("Stop Service")
        self.assertEqual(self.shell.dialog(shown)["title"], "Stop Service")
        self.shell.answer(self.answer, "yes")
        self.assertEqual(self.shell.dialog(shown + 1), {"title": "Success", "kind": "info", "buttons": "ok",
                                                        "text": "Corvane service stopped successfully!"})
        self.shell.answer(self.answer, "ok")

        holder = self.foreign(7333)
        self.shell.wait_for(holder.bound, "the other user's program on 7333")
        time.sleep(5)  # 25 of the page's polls
        self.assertEqual(holder.requests(), [])
        self.assertEqual(self.page_addresses()[-1:], [None], "the page is told the address is gone")
        self.assertIsNone(self.shell.proc.poll())

    def test_another_users_program_on_the_embedded_port_during_the_hand_over_gets_nothing(self):
        # The stand-in systemctl's start waits until that program holds 7340, then is refused, so
        # that the install fails after the hand-over.
        go = self.root / "go"
        wrapper = self.root / "bin" / "systemctl"
        wrapper.unlink()
        wrapper.write_text("#!/bin/sh\n"
                           f"if [ \"$2\" = start ]; then\n"
                           f"  n=0; while [ ! -e {go} ] && [ $n -lt 80 ]; do sleep 0.1; n=$((n + 1)); done\n"
                           "  echo 'Failed to start unit: Access denied' >&2; exit 1\n"
                           "fi\n"
                           f"exec {FAKE_SYSTEMCTL} \"$@\"\n")
        wrapper.chmod(0o755)
        tray = self.start_embedded()
        pids = self.run_services()
        self.shell.wait_for(lambda: self.shell.reports("api_url"), "the page's address")
        holder = self.foreign(7340)
        shown = len(self.shell.traced("dialog shown "))
        tray.click("Install as Service")
        self.assertEqual(self.shell.dialog(shown), INSTALL_ASK)
        self.shell.answer(self.answer, "yes")
        self.shell.wait_for(holder.bound, "the other user's program on 7340")
        go.touch()
        failed = self.shell.dialog(shown + 1)
        screenshot(OUT / "corvane-trust-take-back-without-api.png", self.env)
        self.assertEqual(failed["title"], "Installation Failed")
        self.assertIn("Failed to start unit: Access denied\n\nThe embedded orchestrator could not be brought back: ",
                      failed["text"])
        self.assertIn("7340", failed["text"])
        time.sleep(3)
        self.assertEqual(holder.requests(), [])
        self.assertIn(None, self.page_addresses())
        self.assertEqual(self.page_addresses()[-1], None)
        # The services stayed where they ran, taken back by the new orchestrator.
        for name, pid in pids.items():
            self.assertTrue(os.path.exists(f"/proc/{pid}"), name)
        self.shell.answer(self.answer, "ok")


WATCHER = ModuleWatcher()  # one watcher on the test's bus for all its shells
setUpModule, tearDownModule = WATCHER.start, WATCHER.close


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("another user's program needs root to run: the trust tests cannot run here", file=sys.stderr)
        sys.exit(SKIP)
    main_unless_taken([7340, 7333], "the shell's trust")
