#!/usr/bin/env python3
"""The real shell's failure roads under a virtual display and a session bus:

- an embedded orchestrator that cannot be created shows its error dialog through GTK (title and
  text traced by the window layer, answered through its test hook) and ends with status 1, and so
  does a data home that is a file, before the web view is made;
- an API port taken by another program ends the start-up with a dialog naming the port and its
  holder, and status 1; the page is never told an address;
- a registered daemon that stops answering after the detection leaves the shell in external mode
  with the error on standard error and to the page, and no dialog;
- a data directory held by another Corvane that is no daemon of ours ends the start-up with a dialog
  naming the directory and the other copy's pid, and status 1;
- a registered daemon that does not answer at the detection leads to the embedded road;
- an install through the bridge that the service manager fails once the services are handed over
  takes them back: the embedded API answers again with the same services, and the page's address
  is the embedded one.

Run inside `xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session --`. The environment names the
programs (CORVANE_SHELL, CORVANE_SHELL_FIXTURE) and where the screenshots go (CORVANE_SMOKE_OUT).
Ports 7340 and 7333 are fixed: when something else holds one the test is skipped with status 77."""
import http.server
import os
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

from shell_env import dialog_answers, shell_env, write_answer
from shell_process import (EMBEDDED_START_LINES, ArchiveServer, ShellProcess, alive, invoke, kill_group, listening,
                           main_unless_taken, request, screenshot, service_pids)

SHELL = os.environ["CORVANE_SHELL"]
FIXTURE = os.environ["CORVANE_SHELL_FIXTURE"]
OUT = pathlib.Path(os.environ["CORVANE_SMOKE_OUT"])
EMBEDDED_PORT = 7340
DAEMON_PORT = 7333
UNIT = "com.qvz.corvane.service"
EXIT_ADVICE = "\n\nThe application will now exit. Please restart to try again."
# Holds an orchestrator's lock on the file named by its argument until it is killed.
HOLD_LOCK = """
import fcntl, os, signal, sys
f = open(sys.argv[1], "w")
fcntl.flock(f, fcntl.LOCK_EX)
f.write(f"{os.getpid()}\\n")
f.flush()
print("held", flush=True)
signal.pause()
"""
REGISTERED_LINES = [
    "🚀 Detecting Corvane service mode...",
    "🔍 Detecting service mode...",
    "✅ External service found in system service manager",
]


class StatusStub:
    """A stand-in daemon on 127.0.0.1:7333 that answers its first `healthy` GETs with 200, then 503."""

    def __init__(self, healthy):
        stub = self
        self.gets = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                stub.gets += 1
                self.send_response(200 if stub.gets <= healthy else 503)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", DAEMON_PORT), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class FailureRoadsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        self.env = shell_env(self.root)
        self.answer = dialog_answers(self.env, self.root)
        self.shell = None
        self.closers = []

    def tearDown(self):
        if self.shell:
            self.shell.stop()
        for close in self.closers:
            close()
        self.tmp.cleanup()

    def start(self, program):
        self.shell = ShellProcess(program, self.env)
        return self.shell

    def register_daemon(self):
        units = self.root / "config" / "systemd" / "user"
        units.mkdir(parents=True)
        (units / UNIT).write_text("[Service]\nExecStart=/bin/false\n")

    def stderr_line(self, shell, prefix):
        return shell.wait_for(lambda: next((l for l in shell.err.all() if l.startswith(prefix)), None),
                              f"a line {prefix!r} on standard error")

    def test_an_orchestrator_that_cannot_be_created_shows_its_dialog_and_ends_with_1(self):
        # The data directory cannot be made: a file stands where it belongs.
        data_dir = self.root / "data" / "com.corvaneapp.corvane"
        data_dir.write_text("not a directory")
        shell = self.start(SHELL)

        failed = self.stderr_line(shell, "❌ Failed to create embedded Corvane: ")
        error = failed[len("❌ Failed to create embedded Corvane: "):]
        self.assertIn(str(data_dir), error)
        dialog = shell.wait_for(lambda: shell.traced("dialog shown "), "the dialog shown")[0]
        self.assertEqual(dialog, {"title": "Orchestrator Initialization Failed",
                                  "text": "Failed to initialize Corvane orchestrator.\n\nError: " + error + EXIT_ADVICE,
                                  "kind": "error", "buttons": "ok"})
        self.assertIsNone(shell.proc.poll(), "the shell waits for the dialog's answer")
        screenshot(OUT / "corvane-initialization-failed.png", self.env)

        write_answer(self.answer, "ok")
        self.assertEqual(shell.wait_exit(), 1, shell.output())
        self.assertEqual(shell.out.all(), EMBEDDED_START_LINES[:6] +
                         ["Graceful shutdown initiated: orchestrator initialization failed"])
        self.assertIn("dialog answered ok", shell.traces())
        self.assertFalse(listening(EMBEDDED_PORT))

    def test_a_data_home_that_is_a_file_shows_the_initialization_dialog_before_the_web_view(self):
        # Every data directory of the user belongs where a file stands (XDG_DATA_HOME): the web view
        # cannot live without its own, so it is found before the web view is made.
        data_home = self.root / "data-home-file"
        data_home.write_text("not a directory")
        self.env["XDG_DATA_HOME"] = str(data_home)
        shell = self.start(SHELL)
        failed = self.stderr_line(shell, "❌ Failed to create embedded Corvane: ")
        error = failed[len("❌ Failed to create embedded Corvane: "):]
        self.assertEqual(error, f"Cannot create the directory {data_home}/com.qvz.corvane: Not a directory")
        dialog = shell.wait_for(lambda: shell.traced("dialog shown "), "the dialog shown")[0]
        self.assertEqual(dialog, {"title": "Orchestrator Initialization Failed",
                                  "text": "Failed to initialize Corvane orchestrator.\n\nError: " + error + EXIT_ADVICE,
                                  "kind": "error", "buttons": "ok"})
        self.assertIsNone(shell.proc.poll(), "the shell waits for the dialog's answer")
        screenshot(OUT / "corvane-initialization-failed-data-home.png", self.env)
        write_answer(self.answer, "ok")
        self.assertEqual(shell.wait_exit(), 1, shell.output())
        self.assertEqual(shell.out.all(), ["Graceful shutdown initiated: orchestrator initialization failed"])
        self.assertFalse(listening(EMBEDDED_PORT))

    def test_an_api_port_taken_by_another_program_ends_the_start_up_with_its_dialog(self):
        stranger = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.closers.append(stranger.close)
        stranger.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as a server binds: the last test's TIME-WAIT is no holder
        stranger.bind(("127.0.0.1", EMBEDDED_PORT))
        stranger.listen()
        shell = self.start(FIXTURE)

        cause = (f"Port {EMBEDDED_PORT} on 127.0.0.1 is already in use by pid {os.getpid()} "
                 f"({os.path.realpath('/proc/self/exe')})")
        self.assertEqual(self.stderr_line(shell, "❌ Failed to serve the Corvane API: "),
                         "❌ Failed to serve the Corvane API: " + cause)
        dialog = shell.wait_for(lambda: shell.traced("dialog shown "), "the dialog shown")[0]
        self.assertEqual(dialog, {"title": "API Server Failed",
                                  "text": "Corvane cannot serve its control API.\n\nError: " + cause + EXIT_ADVICE,
                                  "kind": "error", "buttons": "ok"})
        screenshot(OUT / "corvane-api-port-taken.png", self.env)
        write_answer(self.answer, "ok")
        self.assertEqual(shell.wait_exit(), 1, shell.output())
        self.assertEqual(shell.out.all(), EMBEDDED_START_LINES[:6] + ["Graceful shutdown initiated: api server failed"])
        self.assertEqual(shell.reports("api_url"), [], "the page is told no address")

    def test_a_daemon_that_stops_answering_leaves_external_mode_without_an_orchestrator(self):
        self.register_daemon()
        stub = StatusStub(healthy=1)
        self.closers.append(stub.close)
        shell = self.start(FIXTURE)

        failed = self.stderr_line(shell, "External Corvane service not healthy: ")
        self.assertEqual(failed, "External Corvane service not healthy: Service failed to become healthy within 10 seconds")
        self.assertEqual(shell.out.all(), REGISTERED_LINES + [
            "🏥 External service health check: healthy",
            "📡 Using external Corvane service",
            "📍 Service mode: external",
            "Using external Corvane service",
        ])
        self.assertEqual(stub.gets, 21)  # the detection's probe and the wait's twenty
        error = shell.wait_for(lambda: [e for e in shell.reports("service-event") if e["event"] == "service:error"],
                               "the error sent to the page")
        self.assertEqual(error[0]["payload"], "External service not healthy: Service failed to become healthy within 10 seconds")
        # The page's ask may come after the road's end: its answer then follows a check of the holder.
        self.assertEqual(shell.wait_for(lambda: shell.reports("api_url"), "the page's address"),
                         [{"ok": True, "value": "http://127.0.0.1:7333"}])
        self.assertEqual(shell.traced("dialog shown "), [])
        self.assertFalse(listening(EMBEDDED_PORT), "external mode runs no API of its own")
        screenshot(OUT / "corvane-external-not-healthy.png", self.env)

        shell.proc.send_signal(signal.SIGTERM)
        self.assertEqual(shell.wait_exit(), 0, shell.output())
        self.assertEqual(shell.out.all()[-2:], ["Received terminate signal", "Graceful shutdown initiated: system signal"])

    def test_a_data_directory_held_by_another_corvane_ends_the_start_up_with_its_dialog(self):
        # Another orchestrator's lock, as it holds it: an exclusive flock on the file naming its pid.
        data_dir = self.root / "data" / "com.corvaneapp.corvane"
        data_dir.mkdir(mode=0o700)
        holder = subprocess.Popen([sys.executable, "-c", HOLD_LOCK, str(data_dir / "corvane.lock")],
                                  stdout=subprocess.PIPE, text=True)
        self.closers.append(lambda: (holder.kill(), holder.wait(), holder.stdout.close()))
        self.assertEqual(holder.stdout.readline().strip(), "held")
        shell = self.start(SHELL)

        cause = f"Data directory {data_dir} is in use by another Corvane (pid {holder.pid})"
        self.assertEqual(self.stderr_line(shell, "❌ Another Corvane is running: "), "❌ Another Corvane is running: " + cause)
        dialog = shell.wait_for(lambda: shell.traced("dialog shown "), "the dialog shown")[0]
        self.assertEqual(dialog, {"title": "Corvane Already Running",
                                  "text": "Another Corvane is using the data directory.\n\nError: " + cause + EXIT_ADVICE,
                                  "kind": "error", "buttons": "ok"})
        write_answer(self.answer, "ok")
        self.assertEqual(shell.wait_exit(), 1, shell.output())
        self.assertEqual(shell.out.all(), [
            "🚀 Detecting Corvane service mode...",
            "🔍 Detecting service mode...",
            "❌ No external service installation found",
            "🔒 " + cause,
            "Graceful shutdown initiated: data directory in use",
        ])
        self.assertFalse(listening(EMBEDDED_PORT))

    def test_a_registered_daemon_that_does_not_answer_leads_to_the_embedded_road(self):
        self.register_daemon()
        shell = self.start(SHELL)
        expected = REGISTERED_LINES + [
            "🏥 External service health check: not healthy",
            "⚠️  External service installed but not healthy, will use embedded mode",
        ] + EMBEDDED_START_LINES[3:]
        shell.wait_for(lambda: len(shell.out.all()) >= len(expected), "the start-up's lines")
        self.assertEqual(shell.out.all(), expected)
        shell.wait_for(lambda: listening(EMBEDDED_PORT), "the embedded API listening")


    def test_an_install_failed_after_the_hand_over_takes_the_services_back(self):
        archives = ArchiveServer(self.root / "served")
        self.closers.append(archives.close)
        commands = self.root / "commands"
        commands.touch()
        self.env["CORVANE_CHECK_COMMANDS"] = str(commands)
        self.env["FAKE_SYSTEMCTL_FAIL"] = "enable"  # the service manager refuses once the unit is written
        shell = self.start(FIXTURE)
        base = f"http://127.0.0.1:{EMBEDDED_PORT}"
        shell.wait_for(lambda: request(base, "GET", "/api/orchestrator/status"), "the embedded API")
        service = {"label": "alpha", "source": archives.url, "type": "binary", "binary": "run.sh",
                   "shutdown_timeout": "2s", "health_check": {"method": "exec", "command": ["true"], "interval": "1h"}}
        answer = request(base, "POST", "/api/manifest", {"version": "v1", "services": {"alpha": service}})
        self.assertEqual(answer and answer[0], 201, answer)
        pids = shell.wait_for(lambda: service_pids(base, ["alpha"]), "the service running")
        self.closers.append(lambda: kill_group(pids["alpha"]))

        outcome = invoke(shell, commands, "setup_daemon_service")
        error = "Failed to install service: Command failed with exit code 1: Failed to enable unit: Access denied"
        self.assertEqual(outcome, {"ok": False, "error": error}, shell.output())
        self.assertEqual(shell.out.all()[len(EMBEDDED_START_LINES):], [
            "🔁 Handing the services over to the daemon",
            "🔁 Taking the services back from the daemon",
            "✅ Embedded Corvane orchestrator started successfully",
            "✅ API server started on port 7340",
        ])
        # (the orchestrator's log lines share standard error, so the line is looked for in the whole text)
        self.assertIn("❌ Failed to install service: " + error, "\n".join(shell.err.all()))
        self.assertEqual(shell.wait_for(lambda: service_pids(base, ["alpha"]), "the service taken back"), pids)
        self.assertEqual(invoke(shell, commands, "get_api_base_url"), {"ok": True, "value": base})
        self.assertEqual(shell.traced("dialog shown "), [])
        screenshot(OUT / "corvane-install-taken-back.png", self.env)

        shell.proc.send_signal(signal.SIGTERM)
        self.assertEqual(shell.wait_exit(), 0, shell.output())
        self.assertIn("Stopping embedded Corvane orchestrator...", shell.out.all())
        shell.wait_for(lambda: not alive(pids["alpha"]), "the service stopped with the orchestrator that took it back")


if __name__ == "__main__":
    main_unless_taken([EMBEDDED_PORT, DAEMON_PORT], "the failure roads")
