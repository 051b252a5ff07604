#!/usr/bin/env bash
# How soon a crashed service is back, and what a crash loop costs, with the daemon over directories
# of its own:
#   - SIGKILL of a running service (examples/hello-service, restart "always", delay "0s") until its
#     port accepts again: p50, p95 and max over KILLS kills in each of RUNS runs (each with a daemon
#     and directories of its own), at the default reconcile interval and at 250ms; then the median
#     and the worst run of each figure. Kills are an interval and a bit apart, so that each end may
#     wake its step.
#   - a crash loop (a program that exits at once, restart "always", delay "0s") for LOOP seconds at
#     each of the two intervals (after its last run of kills): its starts per minute and the
#     daemon's own CPU time.
# Usage: bash bench/restart_latency.sh [build dir, default build/rel] [kills, default 30]
#        [loop seconds, default 60] [runs, default 3]
# Its directories go below TMPDIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/rel}
KILLS=${2:-30}
LOOP=${3:-60}
RUNS=${4:-3}
source bench/daemon_common.sh
printf '#!/bin/sh\necho start >> "%s/crash.starts"\nexit 1\n' "$WORK" >"$WORK/stage/crash.sh"
chmod 0755 "$WORK/stage/crash.sh"
tar -czf "$WORK/archives/hello-service.tar.gz" -C "$WORK/stage" hello-service
tar -czf "$WORK/archives/crash.tar.gz" -C "$WORK/stage" crash.sh

# $1: the interval's name, $2: its length in seconds, $3: the run's number, $4: the file that
# collects each run's "p50 p95 max".
kills() {
  python3 - "$API_PORT" "http://127.0.0.1:$ARCHIVE_PORT/hello-service.tar.gz" "$KILLS" "$1" "$2" "$3" "$4" <<'PY'
import json, os, signal, socket, sys, time, urllib.request
api, source, kills, name, interval = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
run, figures = sys.argv[6], sys.argv[7]
def call(method, path, body=None):
    req = urllib.request.Request(f"http://127.0.0.1:{api}{path}", data=body, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req) as r: return r.status, r.read()
    except urllib.error.HTTPError as e: return e.code, e.read()
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
service = {"label": "", "source": source, "type": "binary", "binary": "hello-service", "port": port,
           "args": ["--port", "{{ServicePort}}"], "health_check": {"method": "tcp", "interval": "1h"},
           "restart": {"mode": "always", "delay": "0s"}}
call("POST", "/api/manifest", json.dumps({"version": "bench", "services": {"hello": service}}).encode())
def answers():
    c = socket.socket(); c.settimeout(0.2)
    try: c.connect(("127.0.0.1", port)); return True
    except OSError: return False
    finally: c.close()
def gone(p):
    try: return open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError: return True
def pid():
    status, body = call("GET", "/api/services/hello")
    p = json.loads(body)["status"].get("pid") if status == 200 else None
    return p if answers() else None
deadline = time.monotonic() + 120
while pid() is None and time.monotonic() < deadline: time.sleep(0.05)
latencies = []
for _ in range(kills):
    time.sleep(interval + 0.3)  # each end may wake its service's step again
    victim = pid()
    if victim is None: break
    t0 = time.monotonic()
    os.killpg(victim, signal.SIGKILL)
    # (the dying process's listener may still take a connection: wait for its end first)
    while gone(victim) is False and time.monotonic() - t0 < 60: time.sleep(0.0005)
    while not answers() and time.monotonic() - t0 < 60: time.sleep(0.001)
    latencies.append((time.monotonic() - t0) * 1000)
    while pid() in (None, victim) and time.monotonic() - t0 < 60: time.sleep(0.01)
if not latencies: sys.exit(f"interval {name}, run {run}: the service never answered")
latencies.sort()
q = lambda f: latencies[min(len(latencies) - 1, int(f * len(latencies)))]
print(f"SIGKILL -> port answers, interval {name}, run {run}: p50 {q(0.5):.1f} ms, p95 {q(0.95):.1f} ms, "
      f"max {latencies[-1]:.1f} ms over {len(latencies)} kills")
with open(figures, "a") as f: f.write(f"{q(0.5)} {q(0.95)} {latencies[-1]}\n")
PY
}

# $1: the interval's name, $2: the file of each run's figures.
summary() {
  python3 - "$1" "$2" <<'PY'
import statistics, sys
name, runs = sys.argv[1], [[float(x) for x in line.split()] for line in open(sys.argv[2])]
parts = []
for i, label in enumerate(("p50", "p95", "max")):
    values = [r[i] for r in runs]
    parts.append(f"{label} {statistics.median(values):.1f} ms (worst run {max(values):.1f})")
print(f"SIGKILL -> port answers, interval {name}, median of {len(runs)} runs: " + ", ".join(parts))
PY
}

# $1: the interval's name.
crash_loop() {
  python3 - "$API_PORT" "http://127.0.0.1:$ARCHIVE_PORT/crash.tar.gz" "$LOOP" "$1" "$DAEMON_PID" "$WORK" <<'PY'
import json, os, sys, time, urllib.request
api, source, seconds, name, daemon, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), sys.argv[6]
service = {"label": "", "source": source, "type": "binary", "binary": "crash.sh",
           "health_check": {"method": "exec", "command": ["true"], "interval": "1h"},
           "restart": {"mode": "always", "delay": "0s"}}
req = urllib.request.Request(f"http://127.0.0.1:{api}/api/manifest", method="POST",
                             data=json.dumps({"version": "loop", "services": {"crash": service}}).encode(),
                             headers={"Content-Type": "application/json"})
urllib.request.urlopen(req).read()
starts_file = f"{work}/crash.starts"
def starts():
    try: return sum(1 for _ in open(starts_file))
    except OSError: return 0
deadline = time.monotonic() + 120
while starts() == 0 and time.monotonic() < deadline: time.sleep(0.05)
def cpu_ns(pid):
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try: total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
            except OSError: pass
    except OSError: pass
    return total
before_starts, before_cpu = starts(), cpu_ns(daemon)
time.sleep(seconds)
used = cpu_ns(daemon) - before_cpu
per_minute = (starts() - before_starts) * 60 / seconds
print(f"crash loop, interval {name}: {per_minute:.0f} starts per minute, daemon CPU {used / 1e6:.0f} ms "
      f"over {seconds} s ({used / 1e7 / seconds:.1f} % of a core)")
PY
}

for interval in "" 250ms; do
  name=${interval:-default 5s}
  figures="$WORK/figures-${interval:-default}"
  for run in $(seq "$RUNS"); do
    if [ -z "$interval" ]; then start_daemon; else start_daemon --reconcile-interval "$interval"; fi
    if [ -z "$interval" ]; then kills "$name" 5 "$run" "$figures"; else kills "$name" 0.25 "$run" "$figures"; fi
    [ "$run" -lt "$RUNS" ] || crash_loop "$name"
    stop_daemon
    rm -rf "$XDG_DATA_HOME"
  done
  summary "$name" "$figures"
done
