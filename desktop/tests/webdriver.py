"""A small W3C WebDriver client for WebKitWebDriver, which drives the real shell's web view: the
driver starts the shell with --automation (or attaches to one already running, by the inspector's
address), and the test finds elements, clicks them and reads the page as a user would see it.
Every wait is bounded by LIMIT."""
import json
import os
import pathlib
import signal
import socket
import time
import urllib.error
import urllib.request

from shell_process import LIMIT, ShellProcess, alive, free_port

ESCAPE = "\ue00c"


class WebDriverError(AssertionError):
    pass


def child_of(pid):
    """The one process whose parent is `pid`, or None."""
    children = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                children.append(int(entry.name))
    return children[0] if len(children) == 1 else None


def end_process(pid):
    """SIGTERM to `pid`, then SIGKILL when it still runs after 30 s."""
    for sig, wait in ((signal.SIGTERM, 30), (signal.SIGKILL, 10)):
        try:
            os.kill(pid, sig)
        except OSError:
            return
        deadline = time.monotonic() + wait
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        if not alive(pid):
            return


class Driver:
    """WebKitWebDriver as a process of the test. With `target` ("127.0.0.1:port") it drives the
    program already listening there; without it, each session starts the program it is given. The
    driver's standard output and error are those of the programs it starts, collected as a
    ShellProcess collects them."""

    def __init__(self, env, target=None):
        self.program_pid = None
        self.port = free_port()
        args = [f"--port={self.port}"] + ([f"--target={target}"] if target else [])
        self.process = ShellProcess("WebKitWebDriver", env, args)
        deadline = time.monotonic() + LIMIT
        while not self._answers():
            if time.monotonic() > deadline or self.process.proc.poll() is not None:
                raise WebDriverError("the driver did not start" + self.process.output())
            time.sleep(0.1)

    def _answers(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def call(self, method, path, body=None, timeout=LIMIT):
        """The answer's value; a WebDriver error raises WebDriverError with its error and message."""
        data = None if body is None and method == "GET" else json.dumps(body or {}).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as answer:
                return json.loads(answer.read())["value"]
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            try:
                value = json.loads(text)["value"]
                raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
            except (ValueError, KeyError, AttributeError):
                raise WebDriverError(f"{method} {path}: HTTP {e.code}: {text[:500]}") from None

    def session(self, program=None, args=()):
        """A new session: of `program` started with `args`, or of the target."""
        options = {"webkitgtk:browserOptions": {"binary": program, "args": list(args)}} if program else {}
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": options}})
        if program:
            self.program_pid = child_of(self.process.proc.pid)
        return Session(self, value["sessionId"])

    def stop(self):
        """Ends the driver and the program it started, if that still runs: the driver leaves it."""
        self.process.proc.terminate()
        if self.program_pid:
            end_process(self.program_pid)
        self.process.stop()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.base = f"/session/{session_id}"

    def call(self, method, path, body=None):
        return self.driver.call(method, self.base + path, body)

    def script(self, source, *args):
        """Runs `source` (a function body) in the page and gives what it returns."""
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def text(self):
        """The page's text as drawn (hidden elements left out)."""
        return self.script("return document.body ? document.body.innerText : '';")

    def find(self, xpath):
        """The elements that `xpath` selects, in document order (possibly none)."""
        # Each element is an object of one member, the reference under the protocol's fixed key.
        return [next(iter(found.values())) for found in self.call("POST", "/elements", {"using": "xpath", "value": xpath})]

    def wait_for(self, predicate, what, limit=LIMIT):
        """Waits until predicate() gives a true value and returns it. A script that fails while the
        page changes counts as not yet."""
        deadline = time.monotonic() + limit
        last = None
        while time.monotonic() < deadline:
            try:
                found = predicate()
                if found:
                    return found
            except WebDriverError as e:
                last = e
            time.sleep(0.2)
        raise WebDriverError(f"never saw {what}" + (f" (last error: {last})" if last else "") +
                             "\npage text:\n" + self._text_or_error())

    def _text_or_error(self):
        try:
            return self.text()[-3000:]
        except WebDriverError as e:
            return str(e)

    def element(self, xpath, what=None):
        """The first element that `xpath` selects, once one exists."""
        return self.wait_for(lambda: (self.find(xpath) or [None])[0], what or xpath)

    def click(self, xpath, what=None):
        """Clicks the first element that `xpath` selects, as a user's pointer would, once it can."""
        def clicked():
            found = self.find(xpath)
            if not found:
                return False
            self.call("POST", f"/element/{found[0]}/click")
            return True
        self.wait_for(clicked, what or f"a click on {xpath}")

    def press(self, key):
        self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
        self.call("DELETE", "/actions")

    def end(self):
        """Ends the session; the program may be gone already."""
        try:
            self.driver.call("DELETE", self.base, timeout=30)
        except (WebDriverError, OSError):
            pass
