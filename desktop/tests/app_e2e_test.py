#!/usr/bin/python3
"""The desktop application end to end, as a user meets it: the real shell with the real front end
under a virtual display and a session bus, its web view driven through WebKitWebDriver, its tray
read and clicked through a stand-in status-notifier watcher, and a real daemon run by the stand-in
systemctl (testdata/service/fake_systemctl.sh). Everything is served from 127.0.0.1.

1. A fresh home: the shell takes the embedded road; the example manifest (examples/manifest.json,
   its archives served by the test) is applied; the dashboard shows both services running.
2. The binary service is stopped and started again from its card's menu; its logs sheet shows its
   output.
3. The window is closed and the close confirmed: the shell ends and its services with it.
4. The next start brings the services back; the tray's install hands them over to the daemon and
   restarts the shell in place, which takes the external road; the dashboard, driven again, shows
   the same services with the same pids.
5. The tray's uninstall removes the daemon and its services.
Screenshots of each step go to CORVANE_SMOKE_OUT/app-e2e/.

Run inside `xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session --` with Debian's python3 (for
python3-gi). The environment names the programs (CORVANE_SHELL, CORVANE_HELLO_SERVICE; the daemon
is found beside the shell as the shell finds it). Ports 7340 and 7333 are fixed: when something
else holds one the test is skipped (status 77)."""
import functools
import http.server
import io
import json
import os
import pathlib
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

from shell_env import dialog_answers, shell_env
from shell_process import (EMBEDDED_START_LINES, EXTERNAL_START_LINES, LIMIT, alive, free_port, listening,
                           main_unless_taken, request, request_close, screenshot, service_pids)
from status_notifier import EMBEDDED_MENU, EXTERNAL_MENU, ModuleWatcher, wait_for_indicator
from webdriver import ESCAPE, Driver, child_of

SHELL = os.environ["CORVANE_SHELL"]
HELLO = os.environ["CORVANE_HELLO_SERVICE"]
OUT = pathlib.Path(os.environ["CORVANE_SMOKE_OUT"]) / "app-e2e"
EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
EMBEDDED = "http://127.0.0.1:7340"
DAEMON = "http://127.0.0.1:7333"
UNIT = "com.qvz.corvane.service"
SERVICES = ("hello", "site")
CONFIRM_EXIT = {"title": "Confirm Exit", "kind": "warning", "buttons": "yes_no",
                "text": "Are you sure you want to close Corvane? This will stop all running services."}


def tar_gz(files):
    """A .tar.gz of `files` (name to (bytes, mode))."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
        for name, (data, mode) in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def clipboard_text(env):
    """The text on the display's clipboard, read by another program through GTK ("" when none)."""
    code = ("import gi; gi.require_version('Gdk', '3.0'); gi.require_version('Gtk', '3.0'); "
            "from gi.repository import Gdk, Gtk; "
            "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')")
    try:
        return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=30).stdout
    except subprocess.TimeoutExpired:
        return ""


def card(name):
    return f'//*[@data-service="{name}"]'


class AppEndToEndTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        self.env = shell_env(self.root)
        self.answer = dialog_answers(self.env, self.root)
        self.unit = self.root / "config" / "systemd" / "user" / UNIT
        self.drivers = []
        self.pids = []
        self.registered_before = len(WATCHER.registered())

        served = self.root / "served"
        served.mkdir()
        (served / "hello-service.tar.gz").write_bytes(
            tar_gz({"hello-service": (pathlib.Path(HELLO).read_bytes(), 0o755)}))
        site = EXAMPLES / "site"
        (served / "site.tar.gz").write_bytes(tar_gz({f.name: (f.read_bytes(), 0o644) for f in site.iterdir()}))

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        self.archives = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=str(served)))
        threading.Thread(target=self.archives.serve_forever, daemon=True).start()
        origin = f"http://127.0.0.1:{self.archives.server_address[1]}"
        # The example manifest as it stands, with its archives from the test's server and ports no
        # other test uses.
        self.manifest = json.loads((EXAMPLES / "manifest.json").read_text())
        for service in self.manifest["services"].values():
            service["source"] = origin + "/" + service["source"].rsplit("/", 1)[1]
            service["port"] = free_port()

    def tearDown(self):
        for driver in self.drivers:
            driver.stop()
        # Whatever the test reached, no daemon and no service outlives it.
        subprocess.run(["systemctl", "--user", "stop", UNIT], env=self.env, timeout=LIMIT)
        for pid in filter(None, self.pids):
            try:
                os.killpg(pid, 9)
            except OSError:
                pass
        self.archives.shutdown()
        self.archives.server_close()
        self.tmp.cleanup()

    def shot(self, name):
        screenshot(OUT / f"{name}.png", self.env)

    def open_app(self, target=None):
        """The shell driven by a new WebKitWebDriver: started with --automation, or the one that
        listens at `target`. Gives (driver, session)."""
        driver = Driver(self.env, target)
        self.drivers.append(driver)
        session = driver.session() if target else driver.session(SHELL, ["--automation"])
        session.wait_for(lambda: session.script("return location.href;").startswith("corvane://localhost/"),
                         "the application's page")
        return driver, session

    def shell_pid(self, driver):
        return driver.process.wait_for(lambda: child_of(driver.process.proc.pid), "the shell's process")

    def start_lines(self, driver, lines):
        """Waits for the shell's start-up lines, which stand in order in the driver's output."""
        def printed():
            out = driver.process.out.all()
            return [line for line in out if line in lines][-len(lines):] == lines
        driver.process.wait_for(printed, f"the start-up's lines {lines}")

    def service_pids(self, base):
        return service_pids(base, SERVICES)

    def cards_show(self, session, states):
        """Waits until each service's card shows its state (name to "RUNNING", "STOPPED"...)."""
        def shown():
            for name, state in states.items():
                if not session.find(f'{card(name)}//*[normalize-space(text())="{state}"]'):
                    return False
            return True
        session.wait_for(shown, f"the cards showing {states}")

    def card_action(self, session, name, entry, confirm=None):
        """Chooses `entry` of the card's menu, and `confirm` in the dialog it opens."""
        session.click(f'{card(name)}//button[normalize-space(.)="Service actions"]', f"{name}'s menu")
        session.click(f'//*[@role="menuitem"][normalize-space(.)="{entry}"]', f"the menu's {entry}")
        if confirm:
            session.click(f'//*[@role="alertdialog"]//button[normalize-space(.)="{confirm}"]', f"the dialog's {confirm}")

    def tray(self, shell, title, menu, since):
        return wait_for_indicator(WATCHER, self.registered_before + since, shell, title, menu)

    def test_a_user_runs_the_examples_drives_them_and_keeps_them_with_the_daemon(self):
        # 1. A fresh home: the embedded road, the example manifest, both services on the dashboard.
        driver, page = self.open_app()
        shell = driver.process
        self.start_lines(driver, EMBEDDED_START_LINES)
        answer = request(EMBEDDED, "POST", "/api/manifest", self.manifest)
        self.assertEqual(answer and answer[0], 201, answer)
        pids = shell.wait_for(lambda: self.service_pids(EMBEDDED), "the services running")
        self.pids.extend(pids.values())
        self.cards_show(page, {"hello": "RUNNING", "site": "RUNNING"})
        self.shot("01-dashboard-embedded")

        # 2. The binary service stopped and started from its card, then its logs.
        self.card_action(page, "hello", "Stop", "Stop Service")
        self.cards_show(page, {"hello": "STOPPED"})
        self.assertEqual(request(EMBEDDED, "GET", "/api/services/hello")[1]["status"]["state"], "Stopped")
        self.assertFalse(alive(pids["hello"]))
        self.shot("02-hello-stopped")
        self.card_action(page, "hello", "Start", "Start Service")
        self.cards_show(page, {"hello": "RUNNING"})
        started = shell.wait_for(lambda: self.service_pids(EMBEDDED), "hello running again")
        self.assertNotEqual(started["hello"], pids["hello"])
        self.pids.append(started["hello"])
        self.card_action(page, "hello", "View Logs")
        page.element('//*[@data-slot="log-row"][contains(., "hello-service listening on 127.0.0.1:")]',
                     "the service's own line in its logs")
        self.shot("03-hello-logs")
        # The logs viewer's copy reaches the display's clipboard, where another program reads it.
        page.click('//button[@title="Copy all logs"]', "the logs viewer's copy button")
        page.element('//*[contains(., "All logs copied to clipboard")]', "the copy's toast")
        copied = shell.wait_for(lambda: "hello-service listening on 127.0.0.1:" in clipboard_text(self.env),
                                "the logs on the clipboard")
        self.assertTrue(copied)
        page.press(ESCAPE)
        page.wait_for(lambda: not page.find('//*[@data-slot="log-row"]'), "the logs sheet closed")

        # 3. The window closed and the close confirmed: the shell ends, and its services with it.
        pid = self.shell_pid(driver)
        shown = len(shell.traced("dialog shown "))
        request_close("Corvane", self.env)
        self.assertEqual(shell.dialog(shown), CONFIRM_EXIT)
        self.shot("04-confirm-exit")
        shell.answer(self.answer, "yes")
        shell.wait_for(lambda: not alive(pid), "the shell's end")
        self.assertIn("Graceful shutdown initiated: user confirmation", shell.out.all())
        shell.wait_for(lambda: not alive(started["hello"]), "the end of hello")
        shell.wait_for(lambda: not listening(7340), "the embedded API's end")
        page.end()
        driver.stop()

        # 4. The next start brings them back; the tray's install hands them over to the daemon and
        # the shell starts again in place, on the external road.
        registered = len(WATCHER.registered()) - self.registered_before
        driver, page = self.open_app()
        shell = driver.process
        self.start_lines(driver, EMBEDDED_START_LINES)
        pids = shell.wait_for(lambda: self.service_pids(EMBEDDED), "the services restored")
        self.pids.extend(pids.values())
        self.cards_show(page, {"hello": "RUNNING", "site": "RUNNING"})
        pid = self.shell_pid(driver)
        tray = self.tray(shell, "Corvane - embedded", EMBEDDED_MENU, registered)
        shown = len(shell.traced("dialog shown "))
        tray.click("Install as Service")
        self.assertEqual(shell.dialog(shown)["title"], "Install Service")
        shell.answer(self.answer, "yes")
        self.assertEqual(shell.dialog(shown + 1)["title"], "Installation Complete", shell.output())
        self.shot("05-installation-complete")
        self.assertTrue(self.unit.exists())
        registered = len(WATCHER.registered()) - self.registered_before
        shell.answer(self.answer, "ok")
        self.start_lines(driver, EXTERNAL_START_LINES)
        self.assertEqual(self.shell_pid(driver), pid, "the shell started again in place")
        inspector = (pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"))
        target = next(v.split(b"=", 1)[1].decode() for v in inspector if v.startswith(b"WEBKIT_INSPECTOR_SERVER="))
        page.end()
        _, page = self.open_app(target)
        # The daemon adopts the binary service as it runs, and serves the static site itself.
        self.assertEqual(shell.wait_for(lambda: self.service_pids(DAEMON), "the daemon's services"), pids)
        self.cards_show(page, {"hello": "RUNNING", "site": "RUNNING"})
        page.element(f'{card("hello")}//*[normalize-space(.)="PID: {pids["hello"]}"]', "hello's pid on its card")
        self.assertFalse(listening(7340))
        self.shot("06-dashboard-external")

        # 5. The tray's uninstall: no unit, no daemon, no service.
        tray = self.tray(shell, "Corvane - external", EXTERNAL_MENU, registered)
        daemon_pid = int((self.root / "systemd" / (UNIT + ".pid")).read_text())
        shown = len(shell.traced("dialog shown "))
        tray.click("Uninstall Service")
        self.assertEqual(shell.dialog(shown)["title"], "Uninstall Service")
        shell.answer(self.answer, "yes")
        self.assertEqual(shell.dialog(shown + 1)["text"], "Corvane service uninstalled successfully!")
        self.shot("07-uninstalled")
        shell.answer(self.answer, "ok")
        self.assertFalse(self.unit.exists())
        shell.wait_for(lambda: not alive(daemon_pid), "the daemon's end")
        for name, pid in pids.items():
            shell.wait_for(lambda: not alive(pid), f"the end of {name}")
        page.end()


WATCHER = ModuleWatcher()  # one watcher on the test's bus for all its shells
setUpModule, tearDownModule = WATCHER.start, WATCHER.close


if __name__ == "__main__":
    main_unless_taken([7340, 7333], "the application")
