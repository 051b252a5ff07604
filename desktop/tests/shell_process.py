"""One running copy of a shell under test: its standard output and error collected line by line, the
bridge's trace ("corvane-trace: " lines of standard error), the check page's reports, waits bounded
by LIMIT, and the helpers for the fixed ports and the screenshots."""
import ctypes
import functools
import http.server
import io
import json
import os
import pathlib
import random
import re
import signal
import socket
import subprocess
import sys
import tarfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from shell_env import write_answer

SKIP = 77  # the status ctest takes for a skipped test (SKIP_RETURN_CODE)
LIMIT = 90  # seconds; a sanitizer build on a busy machine starts WebKit slowly
TRACE = "corvane-trace: "

# The embedded road's lines when no daemon is registered, in order.
EMBEDDED_START_LINES = [
    "🚀 Detecting Corvane service mode...",
    "🔍 Detecting service mode...",
    "❌ No external service installation found",
    "💻 Using embedded Corvane mode",
    "📍 Service mode: embedded",
    "Starting embedded Corvane orchestrator...",
    "✅ Embedded Corvane orchestrator started successfully",
    "✅ API server started on port 7340",
]

# The external road's lines when the registered daemon answers, in order.
EXTERNAL_START_LINES = [
    "🚀 Detecting Corvane service mode...",
    "🔍 Detecting service mode...",
    "✅ External service found in system service manager",
    "🏥 External service health check: healthy",
    "📡 Using external Corvane service",
    "📍 Service mode: external",
    "Using external Corvane service",
    "✅ External Corvane is healthy",
]


def port_taken(port):
    """Whether a listener holds 127.0.0.1:port (a connection in TIME-WAIT does not count)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as a server binds
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False


_PORTS_GIVEN = set()


def free_port():
    """A port on 127.0.0.1 that nothing holds, from 30000-32767: below the kernel's ephemeral range, so
    no outgoing connection takes it meanwhile, and apart from the C++ tests' 20000-29999. A port given
    before is never given again: two picks made before either is bound would otherwise meet."""
    for _ in range(200):
        port = random.randrange(30000, 32768)
        if port not in _PORTS_GIVEN and not port_taken(port):
            _PORTS_GIVEN.add(port)
            return port
    raise AssertionError("no free port in 30000-32767")


def listening(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def request(base, method, path, body=None):
    """(status, JSON body or None) of a control API call; None when nothing answers."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"} if data else {})
    try:
        with urllib.request.urlopen(req, timeout=10) as answer:
            text = answer.read()
            return answer.status, json.loads(text) if text else None
    except urllib.error.HTTPError as e:
        return e.code, None
    except OSError:
        return None


def service_pids(base, names):
    """{name: pid} once every service of `names` reports Running at the API `base` (a static
    service's pid is None); None before."""
    pids = {}
    for name in names:
        answer = request(base, "GET", f"/api/services/{name}")
        if not answer or answer[0] != 200 or answer[1]["status"]["state"] != "Running":
            return None
        pids[name] = answer[1]["status"]["pid"]
    return pids


def sleeper_archive():
    """A tar.gz holding run.sh, a service that sleeps."""
    script = b"#!/bin/sh\nexec sleep 300\n"
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
        info = tarfile.TarInfo("run.sh")
        info.size = len(script)
        info.mode = 0o755
        tar.addfile(info, io.BytesIO(script))
    return buffer.getvalue()


class ArchiveServer:
    """Serves the sleeper archive from `directory` (created) on 127.0.0.1; `url` is its address."""

    def __init__(self, directory):
        directory = pathlib.Path(directory)
        directory.mkdir()
        (directory / "sleeper.tar.gz").write_bytes(sleeper_archive())

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=str(directory)))
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/sleeper.tar.gz"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def invoke(shell, commands, command):
    """Calls `command` from the check page through the bridge, by a line appended to the file
    `commands` (the shell's CORVANE_CHECK_COMMANDS); gives its outcome."""
    # The page listens for the commands from its first report on; a command sent earlier is lost.
    shell.wait_for(lambda: shell.reports("marker"), "the check page running")
    before = len(shell.reports("invoked"))
    with open(commands, "a") as f:
        f.write(command + "\n")
    found = shell.wait_for(lambda: [r for r in shell.reports("invoked")[before:] if r["command"] == command],
                           f"the page's call of {command}")
    return found[0]["outcome"]


def kill_group(pid):
    """Ends a service's process group whatever became of it."""
    try:
        os.killpg(pid, signal.SIGKILL)
    except OSError:
        pass


def main_unless_taken(ports, what):
    """Runs the module's tests, or ends with SKIP when something else holds one of the fixed
    `ports`, saying that `what` cannot be tested here."""
    taken = [port for port in ports if port_taken(port)]
    if taken:
        print(f"port {taken[0]} is taken: {what} cannot be tested here", file=sys.stderr)
        sys.exit(SKIP)
    unittest.main()


def alive(pid):
    """Whether `pid` runs (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def screenshot(path, env):
    """The whole virtual screen into `path` (a pathlib.Path)."""
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["import", "-window", "root", str(path)], check=True, timeout=LIMIT, env=env)
    assert path.stat().st_size > 0


def request_close(title, env):
    """Asks the top-level window named `title` to close, as a window manager does when its close
    button is pressed: a WM_DELETE_WINDOW message of the WM_PROTOCOLS kind, sent to that window."""
    tree = subprocess.run(["xwininfo", "-root", "-tree", "-int"], capture_output=True, text=True,
                          check=True, timeout=LIMIT, env=env).stdout
    found = re.search(r"^\s*(\d+) \"" + re.escape(title) + r"\": \(", tree, re.M)
    assert found, f"no window {title!r}:\n{tree}"

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(env["DISPLAY"].encode())
    assert display, "cannot open the display"
    try:
        event = Event()
        event.message.type = 33  # ClientMessage
        event.message.window = int(found.group(1))
        event.message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.message.format = 32
        event.message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.message.data[1] = 0  # CurrentTime
        assert x11.XSendEvent(display, event.message.window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class Lines:
    """A stream of the process collected line by line."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.reader.start()

    def _read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def all(self):
        with self.lock:
            return list(self.lines)


class ShellProcess:
    def __init__(self, program, env, args=()):
        self.proc = subprocess.Popen([program, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, errors="replace")
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)

    def traces(self):
        return [line[len(TRACE):] for line in self.err.all() if line.startswith(TRACE)]

    def traced(self, prefix):
        """The JSON values of the traces that begin with `prefix` (such as "dialog shown "), in order."""
        return [json.loads(t[len(prefix):]) for t in self.traces() if t.startswith(prefix)]

    def reports(self, what):
        """The details of the check page's "report" messages about `what`, in order."""
        found = []
        decoder = json.JSONDecoder()
        for t in self.traces():
            if t.startswith("command {"):
                try:
                    message, _ = decoder.raw_decode(t, len("command "))
                except (ValueError, RecursionError):  # a message traced as its text, cut short
                    continue
                if message.get("command") == "report" and message["args"]["what"] == what:
                    found.append(message["args"]["detail"])
        return found

    def output(self):
        return ("\nstdout:\n" + "\n".join(self.out.all()) + "\nstderr:\n" +
                "\n".join(line for line in self.err.all()[-80:]))

    def wait_for(self, predicate, what, limit=LIMIT):
        """Waits until predicate() gives a true value and returns it; fails when the process ends first."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            found = predicate()
            if found:
                return found
            if self.proc.poll() is not None:
                found = predicate()
                if found:
                    return found
                break
            time.sleep(0.1)
        raise AssertionError(f"never saw {what}; exit {self.proc.poll()}" + self.output())

    def dialog(self, shown_before):
        """The next dialog the shell shows after its first `shown_before`, as traced. Every dialog
        stands over the main window: GTK reads the window "Corvane" back as its parent."""
        shown = self.wait_for(lambda: self.traced("dialog shown ")[shown_before:], "a dialog")[0]
        dialogs = [t for t in self.traces() if t.startswith("dialog shown ") or t.startswith("dialog transient for ")]
        at = [i for i, t in enumerate(dialogs) if t.startswith("dialog shown ")][shown_before]
        assert at > 0 and dialogs[at - 1] == "dialog transient for Corvane", dialogs
        return shown

    def answer(self, answer_file, word):
        """Answers the dialog shown, or the next one, with `word` through the dialog-answer file."""
        answered = self.traces().count(f"dialog answered {word}")
        write_answer(answer_file, word)
        self.wait_for(lambda: self.traces().count(f"dialog answered {word}") > answered, "the answer taken")

    def wait_exit(self, limit=LIMIT):
        status = self.proc.wait(limit)
        self._close()
        return status

    def _close(self):
        self.out.reader.join(10)
        self.err.reader.join(10)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if not self.proc.stdout.closed:
            self._close()
