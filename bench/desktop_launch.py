#!/usr/bin/env python3
"""The desktop shell's start and memory, under a virtual display and a session bus:
  - launch: from the start of the process to the page's first command message (the shell's check
    page, testdata/shell_page, whose script sends one as soon as it runs), warm (one start first
    fills the caches), the median of N starts;
  - memory: the PSS of the shell's process tree (the shell and WebKit's processes:
    /proc/PID/smaps_rollup) with the front end's empty page loaded and settled.
Usage: python3 bench/desktop_launch.py [build dir, default build/rel] [starts, default 7]
(it runs itself under xvfb-run and dbus-run-session when there is no display). Its directories go
below TMPDIR (default /tmp)."""
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/rel").resolve()
STARTS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
SHELL = BUILD / "desktop/corvane"
FIXTURE = BUILD / "desktop/corvane_shell_fixture"
TRACE = "corvane-trace: "

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x900x24", "dbus-run-session", "--",
                           sys.executable, *sys.argv])

for program in (SHELL, FIXTURE):
    if not os.access(program, os.X_OK):
        sys.exit(f"missing {program}: cmake --build {BUILD} --target corvane corvane_shell_fixture")

work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-bench-", dir=os.environ.get("TMPDIR", "/tmp")))
env = dict(os.environ)
for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                  ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run"), ("BIN", "bin")):
    (work / sub).mkdir(mode=0o700)
    env[name] = str(work / sub)
(work / "bin/xdg-open").write_text("#!/bin/sh\nexit 0\n")
(work / "bin/xdg-open").chmod(0o755)
env["PATH"] = env.pop("BIN") + os.pathsep + env.get("PATH", "")
env.update({"CORVANE_BRIDGE_TRACE": "1", "NO_AT_BRIDGE": "1", "ASAN_OPTIONS": "detect_leaks=0",
            # the start-up update check reaches only a closed loopback port, never the update host
            "https_proxy": "http://127.0.0.1:9", "no_proxy": "127.0.0.1,localhost"})


def start(program):
    return subprocess.Popen([str(program)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True, errors="replace", start_new_session=True)


def wait_line(proc, prefix, limit=120):
    deadline = time.monotonic() + limit
    for line in proc.stderr:
        if line.startswith(TRACE + prefix):
            return
        if time.monotonic() > deadline:
            break
    raise SystemExit(f"the shell never wrote {prefix!r}")


def tree(root):
    """The PIDs of `root` and all its descendants."""
    children = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(stat.parent.name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def stop(proc):
    os.killpg(proc.pid, signal.SIGTERM)
    proc.wait(30)
    time.sleep(0.5)  # WebKit's processes end once their parent has gone


try:
    times = []
    for i in range(STARTS + 1):
        begun = time.monotonic()
        proc = start(FIXTURE)
        wait_line(proc, "command ")
        if i > 0:
            times.append(time.monotonic() - begun)
        stop(proc)
    print(f"launch to the page's first command message, warm: median {statistics.median(times):.3f} s "
          f"(min {min(times):.3f}, max {max(times):.3f}, {STARTS} starts)")

    proc = start(SHELL)
    wait_line(proc, "page loaded ")
    time.sleep(5)  # let the web process settle after the first paint
    total = 0
    for pid in tree(proc.pid):
        kib = pss_kib(pid)
        total += kib
        if kib:
            print(f"  {comm(pid):<20} {kib / 1024:7.1f} MiB")
    print(f"PSS of the shell's process tree with the empty page: {total / 1024:.1f} MiB")
    stop(proc)
finally:
    shutil.rmtree(work, ignore_errors=True)
