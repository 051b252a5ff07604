#!/usr/bin/env python3
"""The real desktop shell in embedded mode under a virtual display and a session bus: with no daemon
registered it runs the orchestrator in the per-user directories of a temporary home, serves the
control API on 127.0.0.1:7340, and on SIGTERM stops it all with the graceful shutdown's lines and
status 0. (shell_smoke_test.py checks the page's "get_api_base_url" through the check page.)

Run inside `xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session --`. The environment names the
program (CORVANE_SHELL) and where the screenshot goes (CORVANE_SMOKE_OUT). Port 7340 is the
embedded API's fixed port: when something else holds it the test is skipped with status 77."""
import json
import os
import pathlib
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

from shell_env import shell_env
from shell_process import EMBEDDED_START_LINES, LIMIT, TRACE, Lines, listening, main_unless_taken

SHELL = os.environ["CORVANE_SHELL"]
OUT = pathlib.Path(os.environ["CORVANE_SMOKE_OUT"])
PORT = 7340
STATUS_URL = f"http://127.0.0.1:{PORT}/api/orchestrator/status"

START_LINES = EMBEDDED_START_LINES
STOP_LINES = [
    "Received terminate signal",
    "Graceful shutdown initiated: system signal",
    "Stopping embedded Corvane orchestrator...",
    "API server shutdown signal sent",
]


class EmbeddedModeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = pathlib.Path(self.tmp.name)
        self.env = shell_env(root)
        self.data = root / "data"
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.tmp.cleanup()

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if predicate():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        self.fail(f"never saw {what}; exit {self.proc.poll()}\nstdout:\n" + "\n".join(self.out.all()) +
                  "\nstderr:\n" + "\n".join(self.err.all()[-60:]))

    def traces(self):
        return [line[len(TRACE):] for line in self.err.all() if line.startswith(TRACE)]

    def status(self):
        try:
            with urllib.request.urlopen(STATUS_URL, timeout=5) as answer:
                return answer.status, json.load(answer)
        except OSError:
            return None

    def test_embedded_orchestrator_serves_and_stops_on_sigterm(self):
        self.proc = subprocess.Popen([SHELL], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, errors="replace")
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)

        self.wait_for(lambda: len(self.out.all()) >= len(START_LINES), "the start-up's lines")
        self.assertEqual(self.out.all(), START_LINES)
        self.wait_for(lambda: self.status() is not None, "the API answering on 7340")
        code, body = self.status()
        self.assertEqual(code, 200)
        self.assertIsInstance(body, dict)
        # The orchestrator runs in the per-user directories of its identifier and holds their lock.
        data_dir = self.data / "com.corvaneapp.corvane"
        lock = data_dir / "corvane.lock"
        self.wait_for(lock.exists, "the data directory's lock")
        self.assertEqual(lock.read_text().strip(), str(self.proc.pid))

        self.wait_for(lambda: "page loaded corvane://localhost/" in self.traces(), "the page loaded")
        time.sleep(3)  # let the page fetch from the API and paint before the picture
        OUT.mkdir(parents=True, exist_ok=True)
        shot = OUT / "corvane-embedded.png"
        subprocess.run(["import", "-window", "root", str(shot)], check=True, timeout=LIMIT, env=self.env)
        self.assertGreater(shot.stat().st_size, 0)

        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(LIMIT), 0, "\n".join(self.err.all()[-40:]))
        self.out.reader.join(10)
        self.assertEqual(self.out.all(), START_LINES + STOP_LINES)
        self.assertFalse(listening(PORT), "the API server is gone with the process")

        # The console's lines are kept in the shell's own log file too, which only the user may read.
        log = self.data / "com.qvz.corvane" / "logs" / "corvane.log"
        self.assertEqual(log.stat().st_mode & 0o777, 0o600)
        kept = [line.split(" ", 2) for line in log.read_text().splitlines()]
        self.assertEqual([text for _, stream, text in kept if stream == "out"], START_LINES + STOP_LINES)


if __name__ == "__main__":
    main_unless_taken([PORT], "the embedded API")
