#!/usr/bin/env python3
"""The real desktop shell under a virtual display and a session bus: it serves the front end from
its table, answers the command bridge as its access table says, sends events to the page, keeps
frames of other origins away from the bridge, tells the page where the control API is, and lets a
second start show the first copy's window.

Run inside `xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session --`. The environment names the
programs: CORVANE_SHELL (the application), CORVANE_SHELL_FIXTURE (the same shell serving
testdata/shell_page), CORVANE_SMOKE_OUT (where the screenshot goes)."""
import json
import os
import pathlib
import subprocess
import tempfile
import time
import unittest

from shell_env import shell_env
from shell_process import LIMIT, ShellProcess

SHELL = os.environ["CORVANE_SHELL"]
FIXTURE = os.environ["CORVANE_SHELL_FIXTURE"]
OUT = pathlib.Path(os.environ["CORVANE_SMOKE_OUT"])


class Shell(ShellProcess):
    """One running copy of a shell; waits look at its trace."""

    def wait_for(self, predicate, what):
        """The first trace line that `predicate` takes."""
        return super().wait_for(lambda: next((t for t in self.traces() if predicate(t)), None), what)


def reports(shell):
    """The check page's reports: the arguments of its "report" messages, by `what`."""
    found = {}
    decoder = json.JSONDecoder()
    for t in shell.traces():
        if t.startswith("command {"):
            try:
                message, _ = decoder.raw_decode(t, len("command "))
            except (ValueError, RecursionError):  # a message traced as its text, cut short
                continue
            if message.get("command") == "report":
                found.setdefault(message["args"]["what"], message["args"]["detail"])
    return found


class ShellSmokeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = pathlib.Path(self.tmp.name)
        self.env = shell_env(root)
        self.opened = root / "opened.txt"
        opener = root / "bin" / "xdg-open"
        opener.write_text('#!/bin/sh\nprintf "%s\\n" "$@" >> "$FAKE_OPENER_LOG"\n')
        opener.chmod(0o755)
        self.env["FAKE_OPENER_LOG"] = str(self.opened)
        self.shells = []

    def tearDown(self):
        for s in self.shells:
            s.stop()
        self.tmp.cleanup()

    def start(self, program):
        s = Shell(program, self.env)
        self.shells.append(s)
        return s

    def opened_urls(self):
        return self.opened.read_text().split() if self.opened.exists() else []

    def test_without_a_display_it_ends_with_101(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        r = subprocess.run([SHELL], env=env, capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(r.returncode, 101, r.stderr)
        self.assertEqual(r.stderr.strip().splitlines(), ["❌ no display: neither DISPLAY nor WAYLAND_DISPLAY is set"])

    def test_the_front_end_loads_and_a_second_start_shows_the_first(self):
        first = self.start(SHELL)
        first.wait_for(lambda t: t == "served corvane://localhost/ 200 text/html", "the page shell served")
        first.wait_for(lambda t: t.startswith("served corvane://localhost/assets/index-") and
                       t.endswith(" 200 text/javascript"), "the main script served")
        first.wait_for(lambda t: t == "page loaded corvane://localhost/", "the page loaded")
        time.sleep(2)  # let the page paint before the picture
        OUT.mkdir(parents=True, exist_ok=True)
        shot = OUT / "corvane-window.png"
        subprocess.run(["import", "-window", "root", str(shot)], check=True, timeout=LIMIT, env=self.env)
        self.assertGreater(shot.stat().st_size, 0)

        second = subprocess.run([SHELL], env=self.env, capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("already running", second.stdout)
        first.wait_for(lambda t: t == "window presented", "the first copy shown")
        self.assertIsNone(first.proc.poll(), "the first copy keeps running")

        # The first copy's end leaves its socket behind when it is killed; the next start is first again.
        first.proc.kill()
        first.stop()
        third = self.start(SHELL)
        third.wait_for(lambda t: t == "page loaded corvane://localhost/", "the page loaded after a killed copy")

    def test_the_bridge_from_inside_the_page(self):
        shell = self.start(FIXTURE)
        shell.wait_for(lambda t: '"what":"event"' in t, "the page receiving an event")
        got = reports(shell)
        # The pages' scheme is a secure context, so the page has the clipboard.
        self.assertEqual(got["marker"], {"inShell": True, "scriptsBefore": "object", "secure": True,
                                         "clipboard": "object"})
        self.assertEqual(got["allowed"], {"ok": True, "value": None})
        self.assertEqual(got["refused"], {"ok": False, "error": "Command plugin:window|set_title not allowed by ACL"})
        self.assertEqual(got["forged"], {"ok": False, "error": "invalid command message"})
        self.assertEqual(got["deep"], {"ok": False, "error": "invalid command message"})
        deep = [t for t in shell.traces() if t.startswith('command {"command":"x","args":[[[')]
        self.assertEqual([len(t) for t in deep], [len("command ") + 16 * 1024 + 3 + len(" error invalid command message")])
        # No daemon is registered here, so the shell runs the orchestrator and its API itself.
        self.assertEqual(got["api_url"], {"ok": True, "value": "http://127.0.0.1:7340"})
        self.assertEqual(got["unknown"], {"ok": False, "error": "Command get_api_base_urls not found"})
        self.assertEqual(got["event"]["event"], "check:event")
        self.assertGreaterEqual(got["event"]["payload"]["n"], 1)

        deadline = time.monotonic() + LIMIT
        while not self.opened_urls() and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(1)  # room for a message of the frame that should never come
        self.assertEqual(self.opened_urls(), ["http://127.0.0.1:9/allowed"])
        self.assertFalse([t for t in shell.traces() if "/frame" in t and " ok " in t], shell.traces())

    def test_a_page_download_is_saved_only_into_the_download_directory_and_the_clipboard_is_written(self):
        root = pathlib.Path(self.tmp.name)
        # The download directory as xdg-user-dir finds it; an older file of the same name stays.
        (root / "config" / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        fetched = root / "home" / "Fetched"
        fetched.mkdir()
        (fetched / "evil.log").write_text("kept\n")
        shell = self.start(FIXTURE)
        shell.wait_for(lambda t: t.startswith("download finished "), "the page's download saved")
        saved = fetched / "evil (1).log"
        self.assertEqual(saved.read_text(), "saved by the page\n")
        self.assertEqual((fetched / "evil.log").read_text(), "kept\n")
        self.assertEqual(sorted(p.name for p in fetched.iterdir()), ["evil (1).log", "evil.log"])
        self.assertFalse((root / "evil.log").exists())
        self.assertIn(f"download to {saved}", shell.traces())
        self.assertTrue(any(t.startswith("download requested blob:corvane://localhost/") for t in shell.traces()))

        shell.wait_for(lambda t: '"what":"clipboard"' in t, "the clipboard write answered")
        self.assertEqual(reports(shell)["clipboard"], {"ok": True})
        # What another program of the desktop reads from the clipboard while the shell holds it.
        read = subprocess.run(["/usr/bin/python3", "-c", CLIPBOARD_READER], env=self.env, capture_output=True,
                              text=True, timeout=LIMIT)
        self.assertEqual(read.stdout, "copied by the page", read.stderr)


CLIPBOARD_READER = """
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text(), end="")
"""


if __name__ == "__main__":
    unittest.main()
